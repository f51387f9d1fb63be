// The station runs where there is no display: ldd shows no GUI library among the ones it
// needs (Qt Gui would bring X and GL with it).
#include "stationfixture.h"

#include <QRegularExpression>

TEST(StationLibraries, NoGuiLibrary)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {station_program()});
    ASSERT_TRUE(ldd.waitForFinished(60000));
    ASSERT_EQ(ldd.exitCode(), 0) << ldd.readAllStandardError().constData();
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    // The ones it does need are listed: ldd read the right file.
    EXPECT_TRUE(libraries.contains(QStringLiteral("libQt5Core.so"))) << libraries.toStdString();
    EXPECT_TRUE(libraries.contains(QStringLiteral("libQt5SerialPort.so")))
        << libraries.toStdString();
    const QRegularExpression gui(
        QStringLiteral("libQt5(Gui|Widgets)|libX11|libxcb|libGL|libEGL|libOpenGL|libfontconfig"));
    EXPECT_FALSE(gui.match(libraries).hasMatch()) << libraries.toStdString();
}
