#include "Module/jobvocabulary.h"

#include <iterator>

namespace {

// Indexed by Stage.
const char *const kStageNames[] = {
    "",
    "starting",
    "pre-flight checks",
    "MCU first request",
    "MCU second request",
    "MCU file information",
    "MCU blocks",
    "MCU end",
    "radio boot mode",
    "radio pre-loader",
    "radio pre-loader image",
    "radio baud change",
    "radio flash loader",
    "radio flash loader image",
    "radio checks",
    "radio erase",
    "radio program",
    "radio verify",
    "configuration 0xE2",
    "configuration 0xF1",
};
static_assert(std::size(kStageNames) == int(Stage::ConfigF1) + 1, "a name for every stage");

} // namespace

const char *role_name(Role role)
{
    switch (role) {
    case Role::Master:
        return "master";
    case Role::Slave:
        return "slave";
    case Role::Unknown:
        break;
    }
    return "unknown";
}

Role role_of(int typeCode)
{
    return typeCode == int(Role::Master)  ? Role::Master
           : typeCode == int(Role::Slave) ? Role::Slave
                                          : Role::Unknown;
}

bool role_from_name(const QString &name, Role *role)
{
    for (Role r : {Role::Master, Role::Slave}) {
        if (name == QLatin1String(role_name(r))) {
            *role = r;
            return true;
        }
    }
    return false;
}

const char *job_name(JobKind job)
{
    switch (job) {
    case JobKind::Configure:
        return "configure";
    case JobKind::Switch:
        return "switch";
    case JobKind::Verify:
        break;
    }
    return "verify";
}

const char *result_name(JobResult result)
{
    switch (result) {
    case JobResult::Ok:
        return "ok";
    case JobResult::Failed:
        return "failed";
    case JobResult::Stopped:
        return "stopped";
    case JobResult::Skipped:
        break;
    }
    return "skipped";
}

const char *stage_name(Stage stage)
{
    const int i = int(stage);
    return i >= 0 && i < int(std::size(kStageNames)) ? kStageNames[i] : "";
}

Stage stage_from_name(const QString &name)
{
    if (name.isEmpty())
        return Stage::None;
    for (int i = 0; i < int(std::size(kStageNames)); ++i) {
        if (name == QLatin1String(kStageNames[i]))
            return Stage(i);
    }
    return Stage::None;
}

bool radio_stage(Stage stage)
{
    return stage >= Stage::RadioBootMode && stage <= Stage::RadioVerify;
}

bool stage_writes(Stage stage)
{
    return stage >= Stage::McuFirstRequest;
}

const char *headset_left_name(HeadsetLeft left)
{
    switch (left) {
    case HeadsetLeft::Unchanged:
        return "unchanged";
    case HeadsetLeft::HalfSwitched:
        return "half-switched";
    case HeadsetLeft::BootMode:
        break;
    }
    return "boot-mode";
}

HeadsetLeft headset_left_after(Stage stage)
{
    if (radio_stage(stage))
        return HeadsetLeft::BootMode;
    return stage_writes(stage) ? HeadsetLeft::HalfSwitched : HeadsetLeft::Unchanged;
}

QString stage_request(Stage stage)
{
    switch (stage) {
    case Stage::McuFirstRequest:
    case Stage::McuSecondRequest:
        return QStringLiteral("MCU upgrade request (0xA1)");
    case Stage::McuFileInfo:
        return QStringLiteral("MCU file information (0xA2)");
    case Stage::McuBlocks:
        return QStringLiteral("MCU block (0xA3)");
    case Stage::McuEnd:
        return QStringLiteral("MCU upgrade end (0xA4)");
    case Stage::ConfigE2:
        return QStringLiteral("configuration (0xE2)");
    case Stage::ConfigF1:
        return QStringLiteral("closing command (0xF1)");
    default:
        return QString::fromUtf8(stage_name(stage));
    }
}

namespace {

QString firmware_refusal(Trust trust)
{
    return QStringLiteral("firmware not trusted: ") + QString::fromLatin1(trust_reason(trust));
}

} // namespace

QString error_text(JobError error, Stage stage)
{
    const QString where = QString::fromUtf8(stage_name(stage));
    switch (error) {
    case JobError::NoAnswer:
        return QStringLiteral("no answer to ") + stage_request(stage);
    case JobError::BadAnswer:
        return QStringLiteral("unexpected answer to ") + stage_request(stage);
    case JobError::Unplugged:
        return QStringLiteral("headset unplugged during ") + where;
    case JobError::None:
        return QString();
    case JobError::NotStarted:
        return QStringLiteral("the job did not start");
    case JobError::NothingToWrite:
        return QStringLiteral("nothing to write: the catalogue's versions name V0.0.0.0");
    case JobError::Stopped:
        return QStringLiteral("stopped");
    case JobError::FirmwareNotListed:
        return firmware_refusal(Trust::NotListed);
    case JobError::FirmwareChecksumDiffers:
        return firmware_refusal(Trust::ChecksumDiffers);
    case JobError::FirmwareNoSignature:
        return firmware_refusal(Trust::NoSignature);
    case JobError::FirmwareUntrustedKey:
        return firmware_refusal(Trust::UntrustedKey);
    case JobError::FirmwareSignatureInvalid:
        return firmware_refusal(Trust::SignatureInvalid);
    case JobError::FirmwareCommentAltered:
        return firmware_refusal(Trust::CommentAltered);
    case JobError::RadioDiffers:
        return QStringLiteral("the radio's flash differs from the catalogue's firmware");
    case JobError::Failed:
        break;
    }
    if (stage == Stage::Preflight)
        return QStringLiteral("refused before the first byte by the pre-flight checks");
    return where.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed at ") + where;
}

const char *trust_reason(Trust trust)
{
    switch (trust) {
    case Trust::NotChecked:
        return "not checked";
    case Trust::Trusted:
        return "trusted";
    case Trust::NotListed:
        return "not listed";
    case Trust::ChecksumDiffers:
        return "checksum differs";
    case Trust::NoSignature:
        return "no signature";
    case Trust::UntrustedKey:
        return "signature by an untrusted key";
    case Trust::SignatureInvalid:
        return "signature invalid";
    case Trust::CommentAltered:
        break;
    }
    return "comment altered";
}

const char *trust_file_state(Trust trust)
{
    switch (trust) {
    case Trust::NotChecked:
    case Trust::Trusted:
    case Trust::NotListed:
    case Trust::ChecksumDiffers:
        return trust_reason(trust);
    case Trust::NoSignature:
    case Trust::UntrustedKey:
    case Trust::SignatureInvalid:
    case Trust::CommentAltered:
        break;
    }
    return "unsigned";
}

JobError trust_error(Trust trust)
{
    switch (trust) {
    case Trust::NotChecked:
    case Trust::Trusted:
        return JobError::None;
    case Trust::NotListed:
        return JobError::FirmwareNotListed;
    case Trust::ChecksumDiffers:
        return JobError::FirmwareChecksumDiffers;
    case Trust::NoSignature:
        return JobError::FirmwareNoSignature;
    case Trust::UntrustedKey:
        return JobError::FirmwareUntrustedKey;
    case Trust::SignatureInvalid:
        return JobError::FirmwareSignatureInvalid;
    case Trust::CommentAltered:
        break;
    }
    return JobError::FirmwareCommentAltered;
}
