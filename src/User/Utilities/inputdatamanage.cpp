/*
 * Each operation holds the map's mutex for its whole duration, so single calls from several
 * threads are serialised; a contains followed by a get_value is two separate steps.
 */
#include "Utilities/inputdatamanage.h"
#include "Utilities/loghandler.h"

K2918_SINGLETON_IMPL(InputDataManage)

void InputDataManage::set_value(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&_mapMutex);
    _values.insert(key, value);
}

QVariant InputDataManage::get_value(const QString &key) const
{
    QMutexLocker locker(&_mapMutex);
    // An absent key gives an invalid QVariant and is not inserted.
    return _values.value(key);
}

bool InputDataManage::contains(const QString &key) const
{
    QMutexLocker locker(&_mapMutex);
    return _values.contains(key);
}

void InputDataManage::remove(const QString &key)
{
    QMutexLocker locker(&_mapMutex);
    _values.remove(key);
}
