#ifndef SINGLETON_H
#define SINGLETON_H

#include <QMutex>

// Singleton convention of the manager classes: a lazily created heap instance guarded by a
// class mutex. K2918_SINGLETON goes in the class body, K2918_SINGLETON_IMPL in the class's own
// .cpp, so that the "delete" line of destroy_instance names that source file. The argument is a
// class name, which parentheses would not leave one.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define K2918_SINGLETON(Class)                                                                     \
public:                                                                                            \
    static Class *get_instance();                                                                  \
    static void destroy_instance();                                                                \
    /* whether an instance exists; never creates one (for teardowns that must not) */              \
    static bool has_instance();                                                                    \
                                                                                                   \
private:                                                                                           \
    static Class *_pInstance;                                                                      \
    static QMutex _instanceMutex;

// The constructor and destructor run with _instanceMutex held, and QMutex is not recursive by
// default: neither may call get_instance, has_instance or destroy_instance of its own class, or
// the thread blocks on itself. Two classes whose constructors fetch each other would block in the
// same way. The source file using this macro must include Utilities/loghandler.h for KLOG_TAG_IN.
// Destroying when no instance exists does nothing and logs nothing.
#define K2918_SINGLETON_IMPL(Class)                                                                \
    Class *Class::_pInstance = nullptr;                                                            \
    QMutex Class::_instanceMutex;                                                                  \
    Class *Class::get_instance()                                                                   \
    {                                                                                              \
        QMutexLocker locker(&_instanceMutex);                                                      \
        if (!_pInstance)                                                                           \
            _pInstance = new Class();                                                              \
        return _pInstance;                                                                         \
    }                                                                                              \
    bool Class::has_instance()                                                                     \
    {                                                                                              \
        QMutexLocker locker(&_instanceMutex);                                                      \
        return _pInstance != nullptr;                                                              \
    }                                                                                              \
    void Class::destroy_instance()                                                                 \
    {                                                                                              \
        QMutexLocker locker(&_instanceMutex);                                                      \
        if (_pInstance) {                                                                          \
            KLOG_TAG_IN("destroy_instance") << "delete";                                           \
            delete _pInstance;                                                                     \
            _pInstance = nullptr;                                                                  \
        }                                                                                          \
    }
// NOLINTEND(bugprone-macro-parentheses)

#endif // SINGLETON_H
