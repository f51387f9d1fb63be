#ifndef CARDREGISTRY_H
#define CARDREGISTRY_H

#include <QString>

// What the scanner asks of whoever opens the device cards: whether a port already has one. The
// card manager (a widgets-tier class) implements it, so that the scanner links without widgets.
class CardRegistry
{
public:
    virtual ~CardRegistry() = default;
    // Asked on the scanner's thread: whether an open card was made for exactly this port.
    virtual bool has_card(const QString &port) = 0;
};

#endif // CARDREGISTRY_H
