/*
 * Declares a key-value store shared through one instance, whose four operations all go through the
 * same mutex.
 */
#ifndef INPUTDATAMANAGE_H
#define INPUTDATAMANAGE_H

#include "Utilities/singleton.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

// A process-wide map from text keys to values.
class InputDataManage : public QObject
{
    Q_OBJECT
    K2918_SINGLETON(InputDataManage)
public:
    void set_value(const QString &key, const QVariant &value);
    QVariant get_value(const QString &key) const;
    // Tells an absent key from one stored with an invalid QVariant, which get_value cannot.
    bool contains(const QString &key) const;
    void remove(const QString &key);

private:
    InputDataManage() = default;
    ~InputDataManage() override = default;

    // Mutable so that the const readers can lock it.
    mutable QMutex _mapMutex;
    QMap<QString, QVariant> _values;
};

#endif // INPUTDATAMANAGE_H
