#ifndef JOBVOCABULARY_H
#define JOBVOCABULARY_H

#include <QMetaType>
#include <QString>

// The words the jobs, their results, the station's output and the service record share: each
// enumeration has one function that names its values, and nothing else spells those names.

// The role of a headset, as the scanner's type code says it (0 k2918-BS, 1 k2918-PU, 2 other).
enum class Role : int
{
    Master = 0,
    Slave = 1,
    Unknown = 2
};
const char *role_name(Role role); // "master", "slave", "unknown"
// The role of a type code; any code other than 0 and 1 is Unknown.
Role role_of(int typeCode);
// The role a name says ("master" or "slave"); false for any other text.
bool role_from_name(const QString &name, Role *role);

// The jobs a headset gets (verify: its radio's flash compared with the catalogue's firmware,
// nothing written).
enum class JobKind
{
    Configure,
    Switch,
    Verify
};
const char *job_name(JobKind job); // "configure", "switch", "verify"
Q_DECLARE_METATYPE(JobKind)

// How a job ended (skipped: it had nothing to do and sent nothing).
enum class JobResult
{
    Ok,
    Failed,
    Stopped,
    Skipped
};
const char *result_name(JobResult result); // "ok", "failed", "stopped", "skipped"

// Where a job is. The names are the ones the log's trail, the fault matrix, the station's output
// and the record use; the order is the order a role switch runs them in.
enum class Stage : int
{
    None,             // nothing has run yet
    Starting,         // handed to its thread, which has not named a stage yet
    Preflight,        // "pre-flight checks": files taken and checked, nothing sent
    McuFirstRequest,  // 0xA0 to the MCU
    McuSecondRequest, // 0xA0 again, after the restart into its loader
    McuFileInfo,      // 0xA2, the image's size
    McuBlocks,        // 0xA3, the image in blocks
    McuEnd,           // 0xA4
    RadioBootMode,
    RadioPreLoader,
    RadioPreLoaderImage,
    RadioBaudChange,
    RadioFlashLoader,
    RadioFlashLoaderImage,
    RadioChecks,
    RadioErase,
    RadioProgram,
    RadioVerify,
    ConfigE2, // "configuration 0xE2": the settings
    ConfigF1  // "configuration 0xF1": the closing command
};
const char *stage_name(Stage stage);
// The stage a name says; Stage::None for an empty or unknown text.
Stage stage_from_name(const QString &name);
// True for the stages of the radio's sequence (boot mode up to the verification).
bool radio_stage(Stage stage);
// True for the stages in which something has been sent to the headset.
bool stage_writes(Stage stage);

// What a switch that did not succeed left in the headset.
enum class HeadsetLeft
{
    Unchanged,    // nothing was written
    HalfSwitched, // the MCU was written (or in part) and the radio not: run the switch again
    BootMode      // the radio stays in its boot mode and answers nothing until a restart
};
const char *headset_left_name(HeadsetLeft left); // "unchanged", "half-switched", "boot-mode"
// What a switch that ended (failed or stopped) in stage left behind.
HeadsetLeft headset_left_after(Stage stage);

// Why a job did not succeed, with one English text each for people and scripts (the log keeps
// its own texts).
enum class JobError
{
    None,
    NotStarted,     // the worker did not take the job (one is still running)
    NothingToWrite, // the catalogue's versions name nothing to write
    Stopped,        // a stop was asked for
    NoAnswer,       // the headset did not answer the stage's request in time
    BadAnswer,      // it answered something the stage could not take
    Unplugged,      // the headset's port went away
    Failed,         // the stage failed otherwise: its log line says how
    // The pre-flight found a firmware file that is not the publisher's (Trust below).
    FirmwareNotListed,
    FirmwareChecksumDiffers,
    FirmwareNoSignature,
    FirmwareUntrustedKey,
    FirmwareSignatureInvalid,
    FirmwareCommentAltered,
    RadioDiffers // verify: a region's CRC in the headset is not the file's
};
// The text of an error that ended a job in stage, such as "no answer to MCU file information
// (0xA2)" or "headset unplugged during MCU blocks".
QString error_text(JobError error, Stage stage);
// What the stage asks of the headset, for those texts ("MCU file information (0xA2)").
QString stage_request(Stage stage);

// How far a firmware file is the publisher's, as the signed catalogue (SHA256SUMS and its
// minisign signature beside K2917_upg.ini) tells it.
enum class Trust
{
    NotChecked,       // no trusted key is installed: nothing is checked
    Trusted,          // listed under its own path with its content's SHA-256, signature good
    NotListed,        // the signed list does not name the file under its path
    ChecksumDiffers,  // listed, with another SHA-256 than its content's
    NoSignature,      // no SHA256SUMS or no SHA256SUMS.minisig
    UntrustedKey,     // signed by a key that is not installed
    SignatureInvalid, // the signature does not match SHA256SUMS
    CommentAltered    // the trusted comment is not the one that was signed
};
// The reason a refusal names: "not checked", "trusted", "not listed", "checksum differs",
// "no signature", "signature by an untrusted key", "signature invalid", "comment altered".
const char *trust_reason(Trust trust);
// A file's state in the firmware listing: "not checked", "trusted", "not listed",
// "checksum differs", and "unsigned" for every fault of the signature itself.
const char *trust_file_state(Trust trust);
// The error a switch refused for that reason ends with (None for NotChecked and Trusted).
JobError trust_error(Trust trust);

#endif // JOBVOCABULARY_H
