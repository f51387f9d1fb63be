// The records server's URL: what reaches the driver, and the masked form that log lines and
// messages show (never the password).
#include "Module/servicestore.h"

#include <gtest/gtest.h>

TEST(RecordsUrl, ParsesTheConnectionAndMasksThePassword)
{
    struct Case
    {
        const char *text;
        bool valid;
        const char *user, *password, *host;
        int port;
        const char *database, *options, *masked;
    };
    const Case cases[] = {
        {"postgresql://tech@db.local/records", true, "tech", "", "db.local", -1, "records", "",
         "postgresql://tech@db.local/records"},
        {"postgresql://tech:pa%3Ass@127.0.0.1:5433/records", true, "tech", "pa:ss", "127.0.0.1",
         5433, "records", "", "postgresql://tech:***@127.0.0.1:5433/records"},
        {"postgres://u:p@h/db?host=/run/pg&sslmode=disable", true, "u", "p", "/run/pg", -1, "db",
         "sslmode=disable", "postgres://u:***@h/db?host=/run/pg&sslmode=disable"},
        {"postgresql://u@h/db?password=secret&connect_timeout=2", true, "u", "secret", "h", -1,
         "db", "connect_timeout=2", "postgresql://u@h/db?password=***&connect_timeout=2"},
        {"mysql://u:secret@h/db", false, "", "", "", -1, "", "", "mysql://u:***@h/db"},
        {"postgresql://u:secret@h/", false, "", "", "", -1, "", "", "postgresql://u:***@h/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RecordsUrl url;
        QString error;
        EXPECT_EQ(RecordsUrl::parse(QString::fromLatin1(c.text), &url, &error), c.valid);
        EXPECT_EQ(RecordsUrl::masked(QString::fromLatin1(c.text)), c.masked);
        if (!c.valid) {
            EXPECT_FALSE(error.contains("secret")) << error.toStdString();
            continue;
        }
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.database, c.database);
        EXPECT_EQ(url.options, c.options);
    }
}
