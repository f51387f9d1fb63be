// The tool program in a working folder whose upgrade catalogue is a FIFO: a headset's card opens
// (it reads the catalogue) without the program ever opening the FIFO, and SIGTERM still ends it.
// A program blocked in that open would wait for a writer for ever, deaf to the signal.
#include "headset.h"
#include "oddfiles.h"
#include "testsupport.h"
#include "workfolder.h"

#include <QFile>
#include <QProcess>

#include <memory>

namespace {

class ToolOddFiles : public TempDirTest
{
};

} // namespace

TEST_F(ToolOddFiles, CatalogueFifoLeavesTheToolResponsive)
{
    ASSERT_TRUE(emu::make_work_folder(tempPath()));
    const QString catalogue = tempPath() + "/internal_upg/K2918/K2917_upg.ini";
    ASSERT_TRUE(QFile::remove(catalogue));
    oddfiles::FifoWatch fifo(catalogue);
    ASSERT_TRUE(fifo.made());
    emu::HeadsetConfig cfg;
    cfg.dir = tempPath();
    cfg.name = "COM5";
    cfg.devType = "k2918-PU";
    auto headset = std::make_unique<emu::Headset>(cfg);
    ASSERT_TRUE(headset->start());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("K2918_EXTRA_PORTS", headset->path());
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(tempPath());
    tool.start(QStringLiteral(K2918_BIN_DIR "/k2918tool"), QStringList());
    ASSERT_TRUE(tool.waitForStarted(30000));
    // The card opens once the headset answered the probe; it looks its target versions up.
    QByteArray log;
    const bool refused = wait_until(
        [&] {
            QFile file(tempPath() + "/debuglog.txt");
            if (file.open(QIODevice::ReadOnly))
                log = file.readAll();
            return log.contains(" file is not a regular file, path = ");
        },
        60000);
    tool.terminate(); // SIGTERM
    const bool ended = tool.waitForFinished(30000);
    if (!ended) {
        tool.kill();
        tool.waitForFinished(10000);
    }
    EXPECT_TRUE(refused) << log.constData();
    EXPECT_EQ(fifo.readers(), 0) << "the tool opened the catalogue FIFO";
    ASSERT_TRUE(ended) << "SIGTERM did not end the tool";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_TRUE(oddfiles::is_fifo(catalogue));
}
