/*
 * Binds the core's shared library and wraps its entry points for the worker thread. load tries
 * each candidate path with dlopen and keeps the first that also resolves clash_start,
 * clash_shutdown and clash_free_string; each failed path adds one line to the final exception.
 * startBlocking passes UTF-8 copies of its arguments and returns the core's text, which
 * fromFfiReturn sorts into success, configError, panic or startFailure.
 */
#include "channel/clashrust_ffi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>

// what() carries the prefix, while m_text keeps the bare text for text() and toString().
ClashFfiLoadException::ClashFfiLoadException(const QString& text)
    : std::runtime_error(("ClashFfiLoadException: " + text).toStdString())
    , m_text(text)
{
}

QString ClashFfiLoadException::toString() const
{
    return QStringLiteral("ClashFfiLoadException: ") + m_text;
}

QString clashStartResultKindName(ClashStartResultKind kind)
{
    switch (kind) {
    case ClashStartResultKind::success: return QStringLiteral("success");
    case ClashStartResultKind::configError: return QStringLiteral("configError");
    case ClashStartResultKind::panic: return QStringLiteral("panic");
    case ClashStartResultKind::startFailure: return QStringLiteral("startFailure");
    }
    // Reached only for a value outside the four enumerators, which yields an empty name.
    return {};
}

ClashStartResult ClashStartResult::fromFfiReturn(const std::optional<QString>& text)
{
    if (!text)
        return {ClashStartResultKind::panic,
                QStringLiteral("clash core panic (caught by catch_unwind, FFI returned null)")};
    // Whitespace alone counts as success: "  \n" trims to empty. Text containing "null pointer"
    // becomes configError, and anything else becomes startFailure with the trimmed text.
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return {ClashStartResultKind::success, QString()};
    if (trimmed.contains(QLatin1String("null pointer")))
        return {ClashStartResultKind::configError, trimmed};
    return {ClashStartResultKind::startFailure, trimmed};
}

QStringList ClashrustFfi::candidateLibraryPaths()
{
    return candidateLibraryPaths(QCoreApplication::applicationDirPath());
}

QStringList ClashrustFfi::candidateLibraryPaths(const QString& d)
{
    return {d + u'/' + kLibraryName, d + QStringLiteral("/lib/") + kLibraryName,
            d + QStringLiteral("/../Frameworks/") + kLibraryName, kLibraryName};
}

ClashFfiLoadException ClashrustFfi::makeLoadFailure(const QStringList& attempts)
{
    return ClashFfiLoadException(QStringLiteral("failed to load %1 from any candidate path:\n").arg(kLibraryName) +
                                 attempts.join(u'\n'));
}

ClashrustFfi ClashrustFfi::load()
{
    return load(candidateLibraryPaths());
}

ClashrustFfi ClashrustFfi::load(const QStringList& candidates)
{
    QStringList attempts;
    for (const QString& path : candidates) {
        // The handle is never closed: a worker may still be inside the core.
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror is read at once because it reports, then clears, the most recent failure.
            const char* err = ::dlerror();
            attempts << path + QStringLiteral(": ") + QString::fromLocal8Bit(err ? err : "cannot open");
            continue;
        }
        ClashrustFfi ffi;
        ffi.m_path = path;
        QString missing;
        auto lookup = [&](const char* name) {
            void* sym = ::dlsym(handle, name);
            // Only the first missing symbol's error is kept, though all three lookups still run.
            if (!sym && missing.isEmpty()) {
                const char* err = ::dlerror();
                missing = QString::fromLocal8Bit(err ? err : name);
            }
            return sym;
        };
        ffi.m_start = reinterpret_cast<StartFn>(lookup("clash_start"));
        ffi.m_shutdown = reinterpret_cast<ShutdownFn>(lookup("clash_shutdown"));
        ffi.m_free = reinterpret_cast<FreeFn>(lookup("clash_free_string"));
        // A handle missing any entry point is closed, since no returned binding points into it.
        if (missing.isEmpty())
            return ffi;
        ::dlclose(handle);
        attempts << path + QStringLiteral(": ") + missing;
    }
    // The message is a header line followed by one line per candidate, in the order tried.
    throw makeLoadFailure(attempts);
}

std::optional<QString> ClashrustFfi::startBlocking(const QString& config, const QString& workDir,
                                                   const QString& logPath) const
{
    // NUL-terminated copies on the system allocator, freed whatever happens.
    auto dup = [](const QString& s) {
        return std::unique_ptr<char, decltype(&std::free)>(::strdup(s.toUtf8().constData()), &std::free);
    };
    auto configBuf = dup(config);
    auto logBuf = dup(logPath);
    auto dirBuf = dup(workDir);
    // strdup returns null when allocation fails; any null buffer aborts before the core is called.
    if (!configBuf || !logBuf || !dirBuf)
        throw std::bad_alloc();
    // The log path is the second argument, the working directory the third.
    char* result = m_start(configBuf.get(), logBuf.get(), dirBuf.get(), 1);
    if (!result)
        return std::nullopt;
    // The returned string belongs to the library, so it goes back through clash_free_string after
    // being copied into a QString.
    std::unique_ptr<char, FreeFn> owned(result, m_free);
    return QString::fromUtf8(owned.get());
}

int ClashrustFfi::shutdown() const
{
    // The core's number is returned unchanged; ClashFfiRunner::stop passes it on as its result.
    return m_shutdown();
}
