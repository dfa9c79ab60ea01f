// Finds and binds the core library, and decodes what its start call returns.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

class ClashFfiLoadException : public std::runtime_error
{
public:
    explicit ClashFfiLoadException(const QString& text);
    const QString& text() const { return m_text; }
    // "ClashFfiLoadException: <text>"
    QString toString() const;

private:
    QString m_text;
};

enum class ClashStartResultKind { success, configError, panic, startFailure };

QString clashStartResultKindName(ClashStartResultKind kind);

struct ClashStartResult
{
    ClashStartResultKind kind = ClashStartResultKind::success;
    QString message;

    static ClashStartResult fromFfiReturn(const std::optional<QString>& text);
};

class ClashrustFfi
{
public:
    // Platform file name of the core library.
#ifdef Q_OS_MACOS
    static inline const QString kLibraryName = QStringLiteral("libclash_ffi.dylib");
#else
    static inline const QString kLibraryName = QStringLiteral("libclash_ffi.so");
#endif

    // Next to the executable, in its lib/, in ../Frameworks, then the bare
    // name for the system's library search.
    static QStringList candidateLibraryPaths();
    // Candidates relative to `executableDir` (tests).
    static QStringList candidateLibraryPaths(const QString& executableDir);

    // Binds the first candidate that opens and has all three entry points.
    static ClashFfiLoadException makeLoadFailure(const QStringList& attempts);
    static ClashrustFfi load();
    static ClashrustFfi load(const QStringList& candidates);

    // Blocks while the core runs. Null (nullopt) means the core panicked.
    std::optional<QString> startBlocking(const QString& config, const QString& workDir, const QString& logPath) const;
    int shutdown() const;

    QString libraryPath() const
    {
        return m_path;
    }

private:
    using StartFn = char* (*)(const char*, const char*, const char*, int);
    using ShutdownFn = int (*)();
    using FreeFn = void (*)(char*);

    QString m_path;
    StartFn m_start = nullptr;
    ShutdownFn m_shutdown = nullptr;
    FreeFn m_free = nullptr;
};
