// k2918_card_screens [FOLDER]: one picture of the device card per page and language, written as
// FOLDER/card_<lang>_page<NN>.png (FOLDER: "screenshots" in the working folder), on the offscreen
// platform unless another is chosen. Prints the files it wrote; exit code 1 when one could not be
// written.
#include "cardsamples.h"
#include "windows/k2918resources.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    k2918_init_resources();
    const QString folder =
        app.arguments().size() > 1 ? app.arguments().at(1) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        fprintf(stderr, "k2918_card_screens: cannot make the folder %s\n", qPrintable(folder));
        return 1;
    }
    int failed = 0;
    for (int language : {0, 1}) {
        Translation translation(language);
        for (int page = 0; page < 11; ++page) {
            const int role = page == 5 ? 1 : 0;
            auto card =
                std::make_unique<DevCardDialog>(sample_info(role, language, 1, page == 3 ? 1 : 0));
            card->show();
            if (!QTest::qWaitForWindowExposed(card.get()))
                fprintf(stderr, "k2918_card_screens: the card was never shown\n");
            if (page == 7) {
                auto *slave = card->findChild<QPushButton *>(QStringLiteral("pb_UnknownDev_S"));
                if (slave)
                    QTest::mouseClick(slave, Qt::LeftButton);
            }
            card->show_page(page);
            if (page == 2)
                card->slot_set_upgrade_progressBar_value(42);
            if (page == 9)
                card->slot_set_common_progressBar_value(64);
            // Composite the translucent card on a neutral desk, as the window system would.
            QImage shot(card->size() + QSize(20, 20), QImage::Format_ARGB32);
            shot.fill(QColor(200, 203, 208));
            QPainter painter(&shot);
            painter.drawPixmap(10, 10, card->grab());
            painter.end();
            const QString file =
                QStringLiteral("%1/card_%2_page%3.png")
                    .arg(folder, language ? QStringLiteral("en") : QStringLiteral("zh"))
                    .arg(page, 2, 10, QLatin1Char('0'));
            if (shot.save(file)) {
                printf("%s\n", qPrintable(file));
            } else {
                fprintf(stderr, "k2918_card_screens: cannot write %s\n", qPrintable(file));
                ++failed;
            }
        }
    }
    return failed ? 1 : 0;
}
