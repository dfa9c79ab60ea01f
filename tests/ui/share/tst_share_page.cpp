// The invitation page, offscreen, with the real controllers against the
// service simulator: the link and its copy, the QR code on screen and in
// the shared file (read back with zxing), the friend's code as the service
// receives it, and the page keeping its state across page switches.
#include "common/app_config.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/user_controller.h"
#include "main/guarded_application.h"
#include "model/global_data.h"
#include "platform/clipboard.h"
#include "platform/share_sheet.h"
#include "services/ui_feedback.h"
#include "ui/rounded_qr.h"
#include "ui/share_support.h"
#ifndef Q_OS_MACOS
#include "platform/linux/share_sheet_linux.h"
#endif

#include "screen_test.h"
#include "test_main.h"

#include <ZXing/ReadBarcode.h>

#include <QtTest>

using corvane_test::click;
using corvane_test::findItem;
using corvane_test::findVisibleItem;

namespace {

// The text of the QR code in `image`, "" when none is found.
QString decodeQr(const QImage& picture)
{
    // Eight-bit grey, so each pixel is one byte, as ImageFormat::Lum expects.
    const QImage image = picture.convertToFormat(QImage::Format_Grayscale8);
    // bytesPerLine is passed as the row stride because QImage rows may be padded past the width,
    // and width alone would misalign them.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    // Only QR codes are searched for.
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // An unreadable picture gives an empty string, so comparing it with a link fails the check
    // rather than throwing.
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

} // namespace

class TstSharePage : public corvane_test::ScreenTest
{
    Q_OBJECT

public:
    TstSharePage()
        : ScreenTest("the share page test hung")
    {
    }

private:
    // Non-owning pointers to the recorders, which Clipboard and ShareSheet own once they are
    // installed.
    RecordingClipboard* m_clipboard = nullptr;
    RecordingShareSheet* m_sheet = nullptr;

    // Found only while visible, so it is null whenever another page is shown.
    QQuickItem* page() const { return findVisibleItem(window()->contentItem(), QLatin1String("sharePage")); }
    QQuickItem* item(const char* name) const { return findItem(page(), QLatin1String(name)); }
    CommonController* common() const { return ServiceLocator::find<CommonController>(); }
    QString shownLink() const { return item("linkText")->property("text").toString(); }

    // Scrolls the page so `target` is in view, then clicks it.
    void clickInPage(QQuickItem* target)
    {
        QVERIFY(target);
        QQuickItem* flick = item("shareList");
        // The target's y in the flickable's content coordinates, the same space contentY uses.
        const qreal y = target->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
        // The largest contentY that can be scrolled to, or 0 when the content is shorter than the
        // view.
        const qreal most = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
        // Puts the target a third of the way down the view, clamped. With y 900, view 600 and
        // content 1400: most is 800, and 900 − 200 gives contentY 700.
        flick->setProperty("contentY", std::clamp(y - flick->height() / 3, 0.0, most));
        // Lets the scroll take effect before the click lands.
        QTest::qWait(50);
        click(window(), target);
    }
    // The seeded free account's invitation code.
    qint64 otherAccountNumber() const
    {
        // Searches the simulator's account list by e-mail.
        for (const auto& account : m_sim.get("accounts").value("accounts", Json::array()))
            if (account.value("email", "") == "free@corvane.test")
                return account.value("userNumber", qint64(0));
        // 0 when no seeded account matches; the caller requires a number above 0.
        return 0;
    }

private slots:
    void initTestCase()
    {
        // Both recorders are installed before the shell starts, so the app uses them from the
        // start. Only raw pointers are kept here.
        auto clipboard = std::make_unique<RecordingClipboard>();
        m_clipboard = clipboard.get();
        Clipboard::setCurrent(std::move(clipboard));
        auto sheet = std::make_unique<RecordingShareSheet>();
        m_sheet = sheet.get();
        ShareSheet::setCurrent(std::move(sheet));

        QVERIFY(startShell());
        // The guest's profile (and its number) has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(GlobalData::appData().userData.userNumber, 10000);
        common()->toPage("share");
        QTRY_VERIFY(page());
        // Laid out (the column places its children on the next frame).
        QTRY_VERIFY(item("shareList")->property("contentHeight").toReal() > item("shareList")->height());
    }

    void cleanupTestCase()
    {
        stopShell();
        // The shell is stopped first, then the clipboard and share sheet are cleared.
        Clipboard::setCurrent(nullptr);
        ShareSheet::setCurrent(nullptr);
    }

    void linkIsTheWebSiteWithTheStoredNumber()
    {
        // Safe to dereference because initTestCase waited for the number.
        const qint64 number = *GlobalData::appData().userData.userNumber;
        // The link is the web site, "/share?code=" and the number: number 1234 gives
        // "<webSite>/share?code=1234".
        QTRY_COMPARE(shownLink(), AppConfig::get().webSite + "/share?code=" + QString::number(number));
        QCOMPARE(item("invitationCodeText")->property("text").toString(),
                 QStringLiteral("My Invitation Code: ") + QString::number(number));
    }

    void copiesTheLinkAndTheCode()
    {
        // One spy across both copies, so the second copy's toast is at index 1.
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        clickInPage(item("copyLinkButton"));
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(m_clipboard->text(), shownLink());
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Copy successful"));

        clickInPage(item("copyCodeButton"));
        QTRY_COMPARE(toasts.size(), 2);
        // The code copy puts only the number on the clipboard, not the link.
        QCOMPARE(m_clipboard->text(), QString::number(*GlobalData::appData().userData.userNumber));
        QCOMPARE(toasts.at(1).at(0).toString(), QStringLiteral("Copy successful"));
    }

    void qrCodeOnScreenReadsAsTheLink()
    {
        QQuickItem* qr = item("shareQr");
        QVERIFY(qr);
        // Scrolled to the top so the QR code is on screen for the grab, with time to repaint.
        item("shareList")->setProperty("contentY", 0);
        QTest::qWait(100);
        const QRectF area = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height()));
        const QImage shot = window()->grabWindow();
        // The grab is in device pixels, so the scene rectangle is scaled. At ratio 2, 100,50
        // 200×200 becomes 200,100 400×400; toAlignedRect rounds it outward to whole pixels.
        const qreal ratio = shot.devicePixelRatio();
        const QImage code = shot.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
        QCOMPARE(decodeQr(code), shownLink());
    }

    void shareWritesTheFileAndOffersIt()
    {
        const QString path = ShareSupport::qrFilePath();
        // The file lives in the home directory and is named Corvane_QR.png.
        QVERIFY(path.startsWith(QDir::homePath()));
        QVERIFY(path.endsWith(QStringLiteral("/Corvane_QR.png")));
        // Written when the page first opened.
        QVERIFY(QFileInfo(path).isFile());
        // Removed, so the file found after the click must have been written by the share itself.
        QVERIFY(QFile::remove(path));

        clickInPage(item("shareQrButton"));
        QTRY_COMPARE(m_sheet->offers.size(), 1);
        QCOMPARE(m_sheet->offers.at(0).path, path);
        // The sheet is anchored to the left two-thirds of the window at full height. A 500×700
        // window gives QRect(0, 0, 333, 700), since 1000 / 3 is 333 in integers.
        QCOMPARE(m_sheet->offers.at(0).anchor, QRect(0, 0, window()->width() * 2 / 3, window()->height()));
        const QImage written(path);
        // The file is a square kQrFileSide pixels on each side, whatever the window size.
        QCOMPARE(written.size(), QSize(ShareSupport::kQrFileSide, ShareSupport::kQrFileSide));
        QCOMPARE(decodeQr(written), shownLink());
    }

#ifndef Q_OS_MACOS
    void fileManagerIsAskedForTheOneFile()
    {
        // dbus-send splits array items at commas: none may stay in the address.
        const QStringList arguments = FileManagerShareSheet::showItemsArguments("/home/a,b/My Docs/Corvane_QR.png");
        // In the file URL the comma becomes %2C and the space %20.
        QVERIFY(arguments.contains("array:string:file:///home/a%2Cb/My%20Docs/Corvane_QR.png"));
        // The last argument is the empty string argument "string:".
        QCOMPARE(arguments.last(), QStringLiteral("string:"));
    }
#endif

    // The third argument of draw is side / 40: 204 gives 5, 600 gives 15 and 300 gives 7.
    void qrDrawingReadsBackAcrossLengths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("side");
        // clang-format off
        QTest::newRow("short link") << "https://www.corvane.com/share?code=1" << 204;
        QTest::newRow("long link") << "https://www.corvane.com/share?code=" + QString(120, u'7') << 600;
        QTest::newRow("non-ASCII") << QStringLiteral("https://www.corvane.com/share?code=12345&n=Zoë") << 300;
        // clang-format on
    }

    void qrDrawingReadsBackAcrossLengths()
    {
        QFETCH(QString, text);
        QFETCH(int, side);
        // The icon covers the centre: error correction H must carry it.
        QCOMPARE(decodeQr(RoundedQr::draw(text, side, side / 40)), text);
    }

    void qrDrawingRefusesWhatCannotBeRead()
    {
        // Either argument pair, a 40 side with 2 or a 100 side with 60, gives a null image: draw
        // refuses rather than produce an unreadable code.
        QVERIFY(RoundedQr::draw(QStringLiteral("https://www.corvane.com/share?code=1"), 40, 2).isNull());
        QVERIFY(RoundedQr::draw(QStringLiteral("x"), 100, 60).isNull());
    }

    // The rows run in order, and "the same code again" relies on the row before it having already
    // entered the friend's code.
    void friendCodeIsSentAsANumber_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("otherAccount");
        QTest::addColumn<QString>("toast");
        // clang-format off
        QTest::newRow("letters") << "abc" << false << "Invalid invitation code";
        QTest::newRow("empty") << "" << false << "Invalid invitation code";
        QTest::newRow("digits and a letter") << "12a" << false << "Invalid invitation code";
        QTest::newRow("a friend's code") << "" << true << "Submit Successful!";
        QTest::newRow("the same code again") << "" << true << "You have already entered an invitation code";
        // clang-format on
    }

    void friendCodeIsSentAsANumber()
    {
        QFETCH(QString, typed);
        QFETCH(bool, otherAccount);
        QFETCH(QString, toast);
        // 0 for the rows with invalid text. Each row, even letters, reaches the service exactly
        // once, with the number the text converts to.
        const qint64 friendNumber = otherAccount ? otherAccountNumber() : 0;
        if (otherAccount) {
            QVERIFY(friendNumber > 0);
            // Padded with spaces, for example " 1234 ", to show the spaces are dropped before
            // conversion.
            typed = QStringLiteral(" %1 ").arg(friendNumber);
        }
        // Empties the simulator's request log, so only this row's request is found below; a null
        // reply means it was accepted.
        QVERIFY(m_sim.post("requests/clear", Json::object()).is_null());
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // Loading must go on first and end off, with at least those two changes.
        QSignalSpy loading(&UiFeedback::instance(), &UiFeedback::loadingChanged);

        QQuickItem* field = item("friendCodeField");
        field->setProperty("text", typed);
        clickInPage(item("submitCodeButton"));
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), toast);
        QTRY_VERIFY(!UiFeedback::instance().loading());
        QVERIFY(loading.size() >= 2);
        QCOMPARE(loading.first().at(0).toBool(), true);
        QCOMPARE(loading.last().at(0).toBool(), false);
        // The field keeps what was typed.
        QCOMPARE(field->property("text").toString(), typed);

        // Only requests to the invitation code path are read back.
        const Json requests = m_sim.get("requests?path=/v2/user/enter_share_code").value("requests", Json::array());
        QCOMPARE(requests.size(), std::size_t(1));
        // The body carries the number as a JSON number, for example {"userNumber":1234}, or
        // {"userNumber":0} for text that does not convert.
        QCOMPARE(QString::fromStdString(requests[0]["body"].dump()),
                 QStringLiteral("{\"userNumber\":%1}").arg(friendNumber));
    }

    void codeAndNumberTexts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("number");
        // clang-format off
        QTest::newRow("digits") << "12345" << qint64(12345);
        QTest::newRow("spaces around") << " 42 " << qint64(42);
        QTest::newRow("letters") << "abc" << qint64(0);
        QTest::newRow("decimal") << "1.5" << qint64(0);
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << qint64(0);
        // clang-format on
    }

    void codeAndNumberTexts()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, number);
        QCOMPARE(ShareSupport::codeNumber(typed), number);
    }

    void bonusIsWrittenAsADecimal()
    {
        // Always at least one decimal: 0 gives "0.0" and 3 gives "3.0".
        QCOMPARE(ShareSupport::decimalText(0), QStringLiteral("0.0"));
        QCOMPARE(ShareSupport::decimalText(3), QStringLiteral("3.0"));
        QCOMPARE(ShareSupport::decimalText(12.5), QStringLiteral("12.5"));
        QCOMPARE(ShareSupport::decimalText(0.1), QStringLiteral("0.1"));
        // The on-screen bonus counter reads "0.0" for this account.
        QCOMPARE(item("bonusCounter")->property("value").toString(), QStringLiteral("0.0"));
    }

    void pageKeepsItsStateAcrossPages()
    {
        QQuickItem* field = item("friendCodeField");
        field->setProperty("text", QStringLiteral("777"));
        QQuickItem* flick = item("shareList");
        // The bottom of the list, and it must be above 0 so keeping the scroll position proves
        // something.
        const qreal most = flick->property("contentHeight").toReal() - flick->height();
        QVERIFY(most > 0);
        flick->setProperty("contentY", most);

        common()->toPage("home");
        QTRY_VERIFY(!page());
        common()->toPage("share");
        QTRY_VERIFY(page());
        // The same item pointer after the switch: the page was kept, not recreated.
        QCOMPARE(item("friendCodeField"), field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("777"));
        QCOMPARE(item("shareList")->property("contentY").toReal(), most);
    }
};

// The test's main runs under GuardedApplication.
CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstSharePage)
#include "tst_share_page.moc"
