#ifndef PORTNAME_H
#define PORTNAME_H

#include <QString>

// The name of a serial port, as the program carries it from the port list to the device record,
// the card, the workers and their FIFO names: the system's name or the device path (a
// /dev/serial/by-id link is often 80 to 100 bytes), in UTF-8, of at most PORT_NAME_MAX bytes.
// It is checked once, where the ports are listed; every fixed field that holds it has room for
// the whole name, so no copy ever cuts it.
constexpr int PORT_NAME_MAX = 255;
// A fixed record field holding a port name and its terminating NUL.
constexpr int PORT_NAME_FIELD = PORT_NAME_MAX + 1;

// Whether the name fits PORT_NAME_MAX bytes of UTF-8.
bool port_name_fits(const QString &port);

// Stores the name NUL-terminated and zero-padded in a fixed field: true, or false with the field
// left empty when the name does not fit (never a cut name).
bool port_name_store(char (&field)[PORT_NAME_FIELD], const QString &port);
// The name held in a fixed field: up to its NUL, never beyond the field.
QString port_name_load(const char (&field)[PORT_NAME_FIELD]);

#endif // PORTNAME_H
