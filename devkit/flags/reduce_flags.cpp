// Build step: the country flags the client can show, reduced from Debian's
// 320 × 240 set to 40 × 30 (the 20-wide flag at 2×), so the bundle carries
// a few hundred kilobytes instead of megabytes.
//
//   corvane-flag-reducer SOURCE_DIR OUT_DIR
#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvane-flag-reducer SOURCE_DIR OUT_DIR\n");
        return 2;
    }
    const QDir source(QString::fromLocal8Bit(argv[1]));
    const QString out = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "corvane-flag-reducer: cannot create %s\n", argv[2]);
        return 1;
    }
    int written = 0;
    // Two-letter country codes only; the set also holds regional flags.
    for (const QString& name : source.entryList({QStringLiteral("??.png")}, QDir::Files)) {
        QImage flag(source.filePath(name));
        if (flag.isNull()) {
            std::fprintf(stderr, "corvane-flag-reducer: unreadable %s\n", qPrintable(name));
            return 1;
        }
        const QImage small = flag.scaled(40, 30, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!small.save(out + u'/' + name.toLower(), "PNG")) {
            std::fprintf(stderr, "corvane-flag-reducer: cannot write %s\n", qPrintable(name));
            return 1;
        }
        ++written;
    }
    std::printf("corvane-flag-reducer: %d flags\n", written);
    return 0;
}
