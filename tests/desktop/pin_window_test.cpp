// The pinned capture's window on a real X display (run inside scripts/with-display): what is on
// the screen is the picture pixel for pixel, it asks to stay above other windows, and each of
// its gestures does what it says.
#include "pin_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace ravo {
namespace {

// Every pixel differs from its neighbours, so a shifted or scaled picture cannot pass.
QImage known_picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // Red and green repeat every 256 pixels, so blue carries the higher bits: it is 0x5A at x = 0
  // and 0x4A at x = 256, which keeps those two columns apart in a 300 wide picture.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4 | (y >> 8)) ^ 0x5A));
  }
  return image;
}

PinTexts texts() {
  return {QStringLiteral("Copy"), QStringLiteral("Save..."), QStringLiteral("Open in the editor"),
          QStringLiteral("Close")};
}

}  // namespace

// Each private slot except init is one test, run by Qt Test through the meta-object; pin() and
// opened_ sit outside the slots section so that they are not taken for tests.
class PinWindowTest : public QObject {
  Q_OBJECT

 private:
  // The window deletes itself once closed, so a guarded pointer is handed out: it turns null at
  // that moment, where a raw one would dangle. Each test therefore has to close its window.
  QPointer<PinWindow> pin(const QImage& image, const QString& path = QStringLiteral("/captures/a.png")) {
    auto* window =
        new PinWindow(image, path, texts(), [this](const QString& file) { opened_.push_back(file); });
    window->move(100, 80);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) qWarning("the pin was not exposed");
    return window;
  }

  QStringList opened_;

 private Q_SLOTS:
  // Qt Test calls this before each test, so paths recorded by an earlier one do not carry over.
  void init() { opened_.clear(); }

  void showsThePictureOneToOneOnTheScreen() {
    const QImage picture = known_picture(300, 170);
    QPointer<PinWindow> window = pin(picture);
    QCOMPARE(window->size(), QSize(300, 170));
    // Being exposed does not mean the pixels have reached the screen yet, so leave time for
    // painting.
    QTest::qWait(100);
    // Window id 0 grabs from the screen itself, which shows what is really displayed rather than
    // what the widget would paint. The grab is converted because images of different formats do
    // not compare equal.
    const QImage shown = window->screen()
                             ->grabWindow(0, window->x(), window->y(), 300, 170)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, picture);
    window->close();
  }

  void asksTheWindowManagerToKeepItAbove() {
    QPointer<PinWindow> window = pin(known_picture(40, 30));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The flags above only say what Qt was asked for; xprop reads the state that is actually set
    // on the X window.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_STATE")});
    QVERIFY(xprop.waitForFinished(10000));
    const QString state = QString::fromUtf8(xprop.readAllStandardOutput());
    QVERIFY2(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")), qPrintable(state));
    window->close();
  }

  void escapeOrADoubleClickClosesAndSeveralLiveAtOnce() {
    QPointer<PinWindow> first = pin(known_picture(50, 40));
    QPointer<PinWindow> second = pin(known_picture(60, 30));
    QVERIFY(first->isVisible() && second->isVisible());
    QTest::keyClick(first, Qt::Key_Escape);
    QTRY_VERIFY(first.isNull());  // closed and deleted
    // Closing one pin must not take the others with it.
    QVERIFY(second->isVisible());
    QTest::mouseDClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTRY_VERIFY(second.isNull());
  }

  void theWheelZoomsAroundThePointerAndComesBackToOneToOne() {
    QPointer<PinWindow> window = pin(known_picture(200, 100));
    auto wheel = [&](int delta) {
      QWheelEvent event(QPointF(0, 0), window->mapToGlobal(QPointF(0, 0)), QPoint(), QPoint(0, delta),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(window, &event);
    };
    const QPoint corner = window->pos();
    wheel(120);
    // One notch of 120 enlarges by a tenth: 200 x 100 becomes 220 x 110.
    QCOMPARE(window->size(), QSize(220, 110));
    QCOMPARE(window->pos(), corner);  // the point under the pointer, the corner, stays put
    wheel(-120);
    // The step down must undo the step up exactly; taking a tenth off 220 would give 198 instead
    // of 200.
    QCOMPARE(window->zoom(), 1.0);
    QCOMPARE(window->size(), QSize(200, 100));
    wheel(-120 * 3);
    QVERIFY(window->width() < 200);
    window->close();
  }

  void aDragMovesIt() {
    QPointer<PinWindow> window = pin(known_picture(80, 60));
    const QPoint start = window->pos();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 40), window->mapToGlobal(QPointF(60, 40)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
    // The pointer went from (10, 10) to (60, 40), so the window moves by (50, 30). The position is
    // polled because an X window's move may be reported later.
    QTRY_COMPARE(window->pos(), start + QPoint(50, 30));
    window->close();
  }

  void ctrlCCopiesThePicture() {
    const QImage picture = known_picture(64, 48);
    QPointer<PinWindow> window = pin(picture);
    // Emptied first, so that an image left by something else cannot pass for the copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY(!QApplication::clipboard()->image().isNull());
    QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), picture);
    window->close();
  }

  void theMenuCopiesSavesOpensTheEditorAndCloses() {
    const QImage picture = known_picture(30, 20);
    QPointer<PinWindow> window = pin(picture, QStringLiteral("/captures/b.png"));
    QMenu* menu = window->make_menu();
    QStringList labels;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) labels << action->text();
    }
    QCOMPARE(labels, (QStringList{QStringLiteral("Copy"), QStringLiteral("Save..."),
                                  QStringLiteral("Open in the editor"), QStringLiteral("Close")}));
    // at(2) counts separators too, so an action or separator placed before "Open in the editor"
    // shifts this index.
    menu->actions().at(2)->trigger();
    QCOMPARE(opened_, QStringList{QStringLiteral("/captures/b.png")});

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved.png"));
    // Saves by path directly instead of triggering "Save...". PNG is lossless, so the file must
    // read back pixel for pixel.
    QVERIFY(window->save_to(target));
    QCOMPARE(QImage(target).convertToFormat(QImage::Format_RGB32), picture);

    // Close has to stay the last action, and it is triggered last because the window is gone
    // afterwards.
    menu->actions().last()->trigger();
    QTRY_VERIFY(window.isNull());
  }
};

}  // namespace ravo

// Supplies main() with an application object; the .moc include after it is needed because a
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(ravo::PinWindowTest)
#include "pin_window_test.moc"
