// Patches the proxy-core configuration the backend hands out for one node so
// that it fits this machine: the local mixed port, the macOS TUN device and the
// routes that must stay off it, the user's split-tunnelling choices and the
// paths of the bundled rule-set files. Also owns the table of built-in rule
// sets and copies their files into the core's working directory.
#pragma once

#include "common/json_fields.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ConfigTransformerService : public QObject
{
    Q_OBJECT
public:
    // Used when the stored port text is not a number.
    static constexpr int kFallbackProxyPort = 7892;
    static inline const QString kTunDeviceId = QStringLiteral("dev://utun1989");
    // Where the rule-set files sit in the application's resources.
    static inline const QString kSrsAssetDir = QStringLiteral(":/assets/core/srs/");
    static inline const QString kTagIconAssetDir = QStringLiteral(":/assets/images/tag/");
    // The artwork of a rule set's icon: the table names each icon by its
    // image name ("AI.png"); the drawing is our SVG of the same base name.
    static QString tagIconArtwork(const QString& iconName);
    static constexpr int kRuleSetCount = 15;

    explicit ConfigTransformerService(QObject* parent = nullptr);

    // The local proxy port lives in one place, AppData.proxyPort: the text
    // as the user entered it, or as the last patched configuration set it.
    static QString proxyPort();
    // Stores the text as AppData.proxyPort and saves the state.
    static void setProxyPort(const QString& port);
    // The port the core listens on for that text: its decimal value, or
    // the fallback when the text is no number.
    static int proxyPortNumber(const QString& port);

    // The built-in rule sets, a fresh list on every call: 15 objects
    // {"icon", "name", "data": {"tag", "type", "format", "path"}}.
    static Json rawRuleSet();

    // The patched configuration, indented by two spaces with member order
    // kept; the input unchanged when it is not a JSON object or patching fails.
    QString transformConfig(const QString& config);

    // Copies every bundled rule-set file into the runtime directory
    // (created when missing), replacing what is there. Synchronous; throws
    // std::runtime_error naming the file at the first one that cannot be
    // read or written (files already written stay).
    void initSrs();

    // The directory of the rule-set files: the runtime directory once
    // initSrs has run (and the runtime directory before, too).
    QString srsDirectory() const;

    static void applyMacosTun(Json& tun, const Json& config, const std::optional<QString>& host);
    static QStringList collectTunRouteExcludes(const Json& config, const std::optional<QString>& host);
    static bool isIpv4(const QString& text);

private:
    QString _transformClashConfig(Json& config);
    QString _transformSingBoxConfig(Json& config);
    // The definitions of the rule sets named by `tags` that the table knows,
    // in the order of `tags`, with absolute paths.
    Json _ruleSetDefinitions(const QStringList& tags) const;

    std::optional<QString> _srsDirectory;
};
