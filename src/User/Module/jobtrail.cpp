#include "Module/jobtrail.h"

#include "Utilities/loghandler.h"
#include <QFileInfo>

namespace {

// The trail of the job that runs on this thread, if any.
thread_local JobTrail *t_trail = nullptr;

constexpr int kKeptLines = 16;

// Lines the transport logs while it makes and removes sessions and ports, or uses one that did
// not open: after a failure they follow the line that tells what went wrong, and tell nothing
// themselves.
bool housekeeping(const QString &line)
{
    static const char *const kPrefixes[] = {
        "Session:",           "Uart Construct!", "Uart Disconstruct!", "delete",
        "deleted this",       "test deinit",     "Construct!",         "Deconstruct!",
        "Set ComName",        "On Msg",          "On Timeout",         "On Err",
        "UartSession On Err", "串口超时",        "Uart not open!",     "Not Inited"};
    for (const char *prefix : kPrefixes) {
        if (line.startsWith(QString::fromUtf8(prefix)))
            return true;
    }
    return false;
}

} // namespace

void JobTrail::begin()
{
    // From the first job on, the message handler hands every line to note().
    log_set_note_hook(&JobTrail::note);
    {
        QMutexLocker locker(&_mutex);
        _stage = Stage::None;
        _cause = JobError::None;
        _lines.clear();
        _frozen = false;
    }
    t_trail = this;
}

void JobTrail::end()
{
    if (t_trail == this)
        t_trail = nullptr;
}

void JobTrail::set_stage(Stage stage)
{
    QMutexLocker locker(&_mutex);
    _stage = stage;
}

QString JobTrail::stage() const
{
    return QString::fromUtf8(stage_name(stage_id()));
}

Stage JobTrail::stage_id() const
{
    QMutexLocker locker(&_mutex);
    return _stage;
}

void JobTrail::set_cause(JobError cause)
{
    QMutexLocker locker(&_mutex);
    if (!_frozen)
        _cause = cause;
}

JobError JobTrail::cause() const
{
    QMutexLocker locker(&_mutex);
    return _cause;
}

JobError JobTrail::failure(const QString &port) const
{
    // A pulled adapter takes its device node with it; an answer that never came before that is
    // the unplug's doing.
    if (!port.isEmpty() && !QFileInfo::exists(port))
        return JobError::Unplugged;
    const JobError noted = cause();
    return noted == JobError::None ? JobError::Failed : noted;
}

void JobTrail::note_wait(SessionWait::Outcome outcome)
{
    JobTrail *trail = t_trail;
    if (!trail)
        return;
    switch (outcome) {
    case SessionWait::Outcome::SessionTimeout:
    case SessionWait::Outcome::Deadline:
        trail->set_cause(JobError::NoAnswer);
        break;
    case SessionWait::Outcome::PortError:
    case SessionWait::Outcome::WriteFailed:
        trail->set_cause(JobError::Unplugged);
        break;
    default:
        break;
    }
}

void JobTrail::note_wait(SessionWait::RawOutcome outcome)
{
    JobTrail *trail = t_trail;
    if (!trail)
        return;
    if (outcome == SessionWait::RawOutcome::TimedOut)
        trail->set_cause(JobError::NoAnswer);
    else if (outcome == SessionWait::RawOutcome::Failed)
        trail->set_cause(JobError::BadAnswer);
}

void JobTrail::freeze()
{
    QMutexLocker locker(&_mutex);
    _frozen = true;
}

QString JobTrail::end_line() const
{
    QMutexLocker locker(&_mutex);
    for (int i = _lines.size() - 1; i >= 0; --i) {
        if (!housekeeping(_lines.at(i)))
            return _lines.at(i);
    }
    return QString();
}

void JobTrail::note(const QString &message)
{
    JobTrail *trail = t_trail;
    if (!trail)
        return;
    // A tagged message's first line is its source position; the text is on its last line.
    const QString line = message.section(QLatin1Char('\n'), -1).trimmed();
    if (line.isEmpty())
        return;
    QMutexLocker locker(&trail->_mutex);
    if (trail->_frozen)
        return;
    trail->_lines.append(line);
    if (trail->_lines.size() > kKeptLines)
        trail->_lines.removeFirst();
}
