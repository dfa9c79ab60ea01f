// What the invitation (share) page asks C++ for: the invitation link and
// its QR file, the referral counters, copying the code and the link, and
// sending a friend's invitation code.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

class ShareSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The product web site + "/share?code=" + the stored user number.
    Q_PROPERTY(QString link READ link NOTIFY linkChanged)
    // From the user controller's current profile.
    Q_PROPERTY(QString invitationCode READ invitationCode NOTIFY userChanged)
    Q_PROPERTY(QString referredCount READ referredCount NOTIFY userChanged)
    Q_PROPERTY(QString bonus READ bonus NOTIFY userChanged)
    // A friend's code is on its way to the service.
    Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)
public:
    static constexpr const char* kQrFileName = "Corvane_QR.png";
    // The written file: large enough to print or scan from another screen.
    static constexpr int kQrFileSide = 600;
    static constexpr int kQrFileMargin = 15;

    explicit ShareSupport(QObject* parent = nullptr);

    QString link() const { return m_link; }
    QString invitationCode() const;
    QString referredCount() const;
    QString bonus() const;
    bool submitting() const { return m_submitting; }

    static QString invitationLink(const QString& webSite, const QString& userNumber);
    // A decimal as the page writes it: the shortest text that reads back
    // as the same number, with ".0" for a whole one (0.0, 12.5).
    static QString decimalText(double value);
    // The typed code as the service takes it: a whole number, 0 for any
    // other text.
    static qint64 codeNumber(const QString& text);
    // Documents/Corvane_QR.png.
    static QString qrFilePath();

    // Writes the invitation QR code to qrFilePath() (replacing it); false
    // when it could not be written (logged, not shown).
    Q_INVOKABLE bool writeQrFile() const;
    // Writes the file and offers it through the platform's sharing,
    // anchored to the left two thirds of `anchor`'s window.
    Q_INVOKABLE void shareQrCode(QQuickItem* anchor);
    // The user number to the clipboard, and the toast "Copy successful".
    Q_INVOKABLE void copyCode();
    // The link to the clipboard, and the same toast in English whatever
    // the language.
    Q_INVOKABLE void copyLink();
    // Sends a friend's code: the loading indicator while it runs, then the
    // toast "Submit Successful!" or the service's error.
    Q_INVOKABLE void submitCode(const QString& text);

signals:
    void linkChanged();
    void userChanged();
    void submittingChanged();
    // A submission finished (either way).
    void submitted(bool ok);

private:
    void updateLink();
    void setSubmitting(bool submitting);

    QString m_link;
    bool m_submitting = false;
};
