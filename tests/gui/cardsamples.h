#ifndef CARDSAMPLES_H
#define CARDSAMPLES_H

// A device card's start data as the card manager would fill it, and the translation switched for
// a while, for the card's form tests and its pictures.
#include "windows/devcarddialog.h"
#include "windows/k2918resources.h"

#include <QCoreApplication>
#include <QTranslator>

inline CardInfo sample_info(int role, int language, int msFunc = 1, int logo = 0)
{
    CardInfo info;
    info.msFunc = msFunc;
    info.logo = logo;
    info.language = language;
    info.role = role;
    info.port = QStringLiteral("COM7");
    info.mcuVersion = QStringLiteral("V1.2.0.7");
    info.rtxVersion = QStringLiteral("V2.0.0.1");
    info.hwVersion = QStringLiteral("H1");
    info.targetMcuVersion = QStringLiteral("V1.3.0.0");
    info.targetRtxVersion = QStringLiteral("V2.1.0.0");
    info.slaveMcuVersion = QStringLiteral("V1.3.0.1");
    info.slaveRtxVersion = QStringLiteral("V2.1.0.1");
    info.masterMcuVersion = QStringLiteral("V1.3.0.0");
    info.masterRtxVersion = QStringLiteral("V2.1.0.0");
    info.appVersion = QStringLiteral("V3.4");
    return info;
}

// Installs the English or the Chinese translation for as long as it lives, as main does.
class Translation
{
public:
    explicit Translation(int language)
    {
        _loaded = _translator.load(k2918_translation_path(language));
        QCoreApplication::installTranslator(&_translator);
    }
    ~Translation() { QCoreApplication::removeTranslator(&_translator); }
    bool loaded() const { return _loaded; }

private:
    QTranslator _translator;
    bool _loaded = false;
};

#endif // CARDSAMPLES_H
