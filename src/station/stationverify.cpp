// The station's verify: each headset's radio compared with the catalogue's radio firmware of its
// role through the headset's job flow, nothing erased or programmed. Its results are words of
// their own (match, differs, failed) with the regions the headset was asked for.
#include "App/jobflow.h"
#include "Module/upgvermanage.h"
#include "station.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QJsonObject>

namespace {

// tell_verify stores this word in the outcome and verify_summary compares it again to count the
// matches, so both have to use these constants: a word that is neither of them nor the stopped
// result's name is counted as failed.
const char kMatch[] = "match";
const char kDiffers[] = "differs";

QString hex32(quint32 value)
{
    // Padded with zeros to eight digits: 0x10800 becomes "0x00010800", so addresses and CRCs have
    // one width.
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The verify's own word for a report: match, differs, or the result's name (failed, stopped).
QString verify_word(const JobReport &report)
{
    // The order decides the word: an ok report is a match before its error is looked at, and a
    // difference is told by the error, since the result's name alone would not give "differs".
    if (report.ok())
        return QLatin1String(kMatch);
    if (report.error == JobError::RadioDiffers)
        return QLatin1String(kDiffers);
    return QString::fromLatin1(result_name(report.result));
}

// "region 2 (0x00010800 to 0x00012000), region 3 (...)": the regions whose CRC differs.
QString differing_regions(const JobReport &report)
{
    QStringList parts;
    for (int i = 0; i < report.regions.size(); ++i) {
        const RegionCheck &r = report.regions.at(i);
        // A region without an answer is left out here: nothing is known of it, so it must not be
        // told as a difference. Regions are numbered from 1, as in regions_json, so index 1 is
        // "region 2" in both.
        if (r.answered && !r.matches())
            parts.append(QStringLiteral("region %1 (%2 to %3)")
                             .arg(i + 1)
                             .arg(hex32(r.start), hex32(r.end)));
    }
    return parts.join(QStringLiteral(", "));
}

// Unlike differing_regions, this lists every region of the report, the matching and the unanswered
// ones too.
QJsonArray regions_json(const JobReport &report)
{
    QJsonArray regions;
    for (int i = 0; i < report.regions.size(); ++i) {
        const RegionCheck &r = report.regions.at(i);
        QJsonObject o;
        o.insert(QStringLiteral("region"), i + 1);
        o.insert(QStringLiteral("start"), hex32(r.start));
        o.insert(QStringLiteral("end"), hex32(r.end));
        o.insert(QStringLiteral("file_crc"), hex32(r.fileCrc));
        // A region the job did not come to has no answer of the headset.
        o.insert(QStringLiteral("headset_crc"),
                 r.answered ? QJsonValue(hex32(r.headsetCrc)) : QJsonValue());
        // Written for an unanswered region as well; the null headset_crc is what tells that case
        // from a compared one.
        o.insert(QStringLiteral("match"), r.matches());
        regions.append(o);
    }
    return regions;
}

} // namespace

// Fills the plan for one headset, or returns false with *problem set to a text that begins with
// its port. The plan may be partly filled by then (verify is set before the catalogue is asked),
// so use it only after true.
bool Station::verify_plan(const DevInfo &device, StationJob::Plan *plan, QString *problem)
{
    const QString hw = fixed_text(device.hd);
    const Role role = role_of(device.type);
    const QString where = QStringLiteral("%1: ").arg(port_name_load(device.com));
    // Checked first because both the catalogue's version and the firmware file are looked up by
    // role.
    if (role == Role::Unknown) {
        *problem = where + QStringLiteral("the headset's role is unknown (%1): no firmware to "
                                          "compare its radio with")
                               .arg(fixed_text(device.dev));
        return false;
    }
    const QString roleText = QString::fromLatin1(role_name(role));
    plan->verify = true;
    plan->targetRtx = UpgVerManage::get_instance()->get_soft_rtx_ver(hw, int(role));
    if (plan->targetRtx.isEmpty()) {
        *problem = where + QStringLiteral("the upgrade catalogue names no %1 radio version for "
                                          "hardware %2")
                               .arg(roleText, hw);
        return false;
    }
    // Gives the name of the missing file, empty when nothing is missing.
    const QString missing = JobFlow::missing_verify_file(hw, role);
    if (!missing.isEmpty()) {
        *problem = where + QStringLiteral("no firmware file %1 for hardware %2, %3 role")
                               .arg(missing, hw, roleText);
        return false;
    }
    return true;
}

// Reports one finished verify in three places: the outcome kept for verify_summary, the JSON
// result line and the live text of the port. All three take the same word, so they cannot
// disagree.
void Station::tell_verify(const QString &port, const JobReport &report)
{
    const QString word = verify_word(report);
    const bool differs = word == QLatin1String(kDiffers);
    // A stopped job counts as failed here and so gets an error text and a headset state;
    // verify_summary counts it apart by its word.
    const bool failed = !report.ok() && !differs;
    const QString stage = QString::fromUtf8(stage_name(report.stage));
    // Empty for a difference: that is a finding, told by the regions, and the error stays for jobs
    // that gave no verdict.
    const QString error = failed ? report.error_text() : QString();
    const QString regions = differing_regions(report);
    // What a failed verify left behind is said as a switch's is: the radio may stay in its boot
    // mode.
    const QString headset =
        failed ? QString::fromLatin1(headset_left_name(report.headset)) : QString();
    // The last value fills the summary's shared column: the error of a failed job, the regions of
    // a difference, the stage of a match.
    _outcomes.append({port, QString::fromLatin1(job_name(report.job)), word, report.seconds(),
                      failed    ? error
                      : differs ? regions
                                : stage});
    JsonLine line;
    line.add("event", QStringLiteral("result"))
        .add("port", port)
        .add("job", QString::fromLatin1(job_name(report.job)))
        .add("result", word)
        .add_bool("ok", report.ok())
        .add("seconds", report.seconds())
        .add_text_or_null("error", error)
        .add("stage", stage)
        .add("role", QString::fromLatin1(role_name(report.target)))
        .add_array("regions", regions_json(report));
    // The key is left out when there is nothing to say, unlike "error", which is added to every
    // result line.
    if (!headset.isEmpty())
        line.add("headset", headset);
    _out.json(line);
    QString text = QStringLiteral("verify %1 in %2 s").arg(word).arg(report.seconds(), 0, 'f', 1);
    if (report.ok())
        text += QStringLiteral(" (%1 regions)").arg(report.regions.size());
    else if (differs)
        text += QStringLiteral(": ") + regions;
    else
        text +=
            QStringLiteral(" at %1: %2").arg(stage.isEmpty() ? QStringLiteral("-") : stage, error);
    if (!headset.isEmpty())
        text += QStringLiteral(" (%1)").arg(
            headset_advice(headset, QLatin1String(job_name(JobKind::Verify))));
    _out.live_done(port, text);
}

// Counts what tell_verify has gathered, so it has to run after the last job was told; returns the
// command's exit status.
int Station::verify_summary()
{
    int match = 0;
    int differs = 0;
    int failed = 0;
    int stopped = 0;
    QList<QStringList> rows;
    for (const Outcome &o : qAsConst(_outcomes)) {
        // The last branch takes any other word, so the four counts add up to the number of rows.
        if (o.result == QLatin1String(kMatch))
            ++match;
        else if (o.result == QLatin1String(kDiffers))
            ++differs;
        else if (o.result == QLatin1String(result_name(JobResult::Stopped)))
            ++stopped;
        else
            ++failed;
        rows.append({o.port, o.job, o.result, QString::number(o.seconds, 'f', 1), o.detail});
    }
    _out.json(JsonLine()
                  .add("event", QStringLiteral("summary"))
                  .add("match", match)
                  .add("differs", differs)
                  .add("failed", failed)
                  .add("stopped", stopped));
    if (_out.mode() != StationOutput::Mode::Json) {
        _out.raw(
            QStringLiteral("\n") +
            text_table({QStringLiteral("PORT"), QStringLiteral("JOB"), QStringLiteral("RESULT"),
                        QStringLiteral("SECONDS"), QStringLiteral("STAGE / REGIONS / ERROR")},
                       rows) +
            QStringLiteral("summary: %1 match, %2 differs, %3 failed, %4 stopped\n")
                .arg(match)
                .arg(differs)
                .arg(failed)
                .arg(stopped));
    }
    // A headset that could not be checked says nothing of its radio: that outweighs a
    // difference.
    if (failed + stopped > 0)
        return EXIT_JOB_FAILED;
    // With 5 match and 1 differs this gives EXIT_RADIO_DIFFERS; 1 stopped beside them has already
    // returned EXIT_JOB_FAILED. No outcomes at all give EXIT_OK.
    return differs > 0 ? EXIT_RADIO_DIFFERS : EXIT_OK;
}
