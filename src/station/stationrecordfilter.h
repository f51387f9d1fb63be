#ifndef STATIONRECORDFILTER_H
#define STATIONRECORDFILTER_H

#include "Module/serviceentry.h"

#include <QList>
#include <QString>

// Which rows of the service record to show: a day range and exact values of some columns. The
// web page's records query and the records command take the same filters.
struct RecordFilter
{
    QString since;   // YYYY-MM-DD, the first day (UTC); empty: from the first row
    QString until;   // YYYY-MM-DD, the last day (UTC), whole; empty: to the last row
    QString port;    // each: the column's exact value; empty: any
    QString job;     // configure or switch
    QString result;  // ok, failed or stopped
    QString station; // host and working folder

    // The names the filters go by, as options (--until) and as query parameters (until).
    static const QStringList &names();
    // Sets the filter of that name; false and a one-line reason for a name that is none or a
    // day that is no YYYY-MM-DD date.
    bool set(const QString &name, const QString &value, QString *error);
    bool matches(const ServiceEntry &row) const;
    // The rows that match, in their order.
    QList<ServiceEntry> applied(const QList<ServiceEntry> &rows) const;
};

#endif // STATIONRECORDFILTER_H
