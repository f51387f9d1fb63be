/*
 * Puts an emulated headset and the client that talks to it in the test's own process. A test
 * changes what it needs in config(), passes that to start_headset(), and can then search what the
 * headset recorded as violations.
 */
#ifndef EMUTESTFIXTURE_H
#define EMUTESTFIXTURE_H

#include "emuclient.h"
#include "headset.h"
#include "testsupport.h"

#include <memory>

// A temporary folder with one started emulated headset in it and a client port opened on it.
class HeadsetTest : public TempDirTest
{
protected:
    emu::HeadsetConfig config() const
    {
        emu::HeadsetConfig c;
        c.dir = tempPath() + "/ports";
        return c;
    }
    void start_headset(const emu::HeadsetConfig &c)
    {
        headset = std::make_unique<emu::Headset>(c);
        ASSERT_TRUE(headset->start());
        ASSERT_TRUE(client.open(headset->path()));
    }
    void SetUp() override { TempDirTest::SetUp(); }
    void TearDown() override
    {
        // The client lets go of its port before the headset behind it is destroyed.
        client.close();
        headset.reset();
        TempDirTest::TearDown();
    }
    // Reads through headset, so start_headset() must have run first.
    bool has_violation(const QString &part) const
    {
        for (const emu::Violation &v : headset->violations())
            if (v.what.contains(part))
                return true;
        return false;
    }
    QString violation_text() const
    {
        QStringList all;
        for (const emu::Violation &v : headset->violations())
            all << v.what;
        return all.join(" | ");
    }

    std::unique_ptr<emu::Headset> headset;
    EmuClient client;
};

#endif // EMUTESTFIXTURE_H
