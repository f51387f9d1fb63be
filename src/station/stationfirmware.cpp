/*
 * Reports which firmware files a switch would use and whether their trust check lets them be used,
 * without switching a headset. station_firmware walks the whole catalogue, hardware by hardware
 * and role by role, while station_dry_run takes one headset and the files the switch's own
 * pre-flight picks for it. Both load a FirmwareTrust from the catalogue folder first, pass each
 * path through state_of, and hand the result to add_file for the JSON line and file_cells for the
 * table row. A file kind is an index from 0 to 3 that has to mean the same file in every list
 * here.
 */
#include "stationfirmware.h"

#include "App/jobflow.h"
#include "App/upgradedev_files.h"
#include "Module/firmwaretrust.h"
#include "Module/upgvermanage.h"
#include "stationexit.h"
#include "stationoutput.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The four files of a switch, in the order it uses them: the key scripts read, the words people
// read.
struct FileKind
{
    const char *key;
    const char *what;
};
// The position is the file kind: switch_paths and the files array in station_dry_run follow this
// same order, so moving an entry here alone would label one file's size and hash with another
// file's name.
const FileKind kFileKinds[] = {{"mcu", "MCU image"},
                               {"preloader", "RTX pre-loader"},
                               {"flashloader", "RTX flash loader"},
                               {"spihex", "RTX firmware"}};
// Bounds every loop over kinds, so it must grow together with kFileKinds, switch_paths and the
// files array.
constexpr int kFileCount = 4;

// One file as a switch would meet it now.
struct FileState
{
    QString path;
    // Stays -1 when the file is missing: the table then shows a dash, while the JSON line carries
    // the -1 itself. An empty file has size 0 and is shown as 0.
    qint64 size = -1;
    // Already text when check_file fills it in, so it is shown without hex conversion; empty
    // becomes null in JSON and a dash in the table.
    QByteArray sha256;
    QString trust;       // a trust_file_state name, or "missing"
    bool usable = false; // a switch could use it (trusted, or nothing is checked)
};

// Needs a trust object that has already loaded the catalogue folder, since the verdict comes from
// it.
FileState state_of(const FirmwareTrust &trust, const QString &path)
{
    FileState state;
    // The lookup's own spelling (".//internal_upg/...") cleaned for reading.
    state.path = path.isEmpty() ? QString() : QDir::cleanPath(path);
    // A missing file returns early with its path kept, so the report can still name what was
    // looked for; size, hash and usable keep their defaults.
    if (!UpgradeFile::usable(path)) {
        state.trust = QStringLiteral("missing");
        return state;
    }
    state.size = QFileInfo(path).size();
    // One call gives both the verdict and the hash. It gets the path as the catalogue spelled it,
    // not the cleaned one, which is for display.
    const Trust t = trust.check_file(path, &state.sha256);
    state.trust = QString::fromLatin1(trust_file_state(t));
    state.usable = t == Trust::Trusted || t == Trust::NotChecked;
    return state;
}

QString role_text(int role)
{
    return QString::fromLatin1(role_name(role_of(role)));
}

QString or_dash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Adds the fields that the firmware and flash events share, after those the caller has put in, and
// returns the same line so that it can go straight to json().
JsonLine &add_file(JsonLine &line, int kind, const FileState &file)
{
    return line.add("file", QString::fromLatin1(kFileKinds[kind].key))
        .add_text_or_null("path", file.path)
        .add("size", file.size)
        .add_text_or_null("sha256", QString::fromLatin1(file.sha256))
        .add("trust", file.trust);
}

// The cell order must match the last five headings of the table in station_firmware and all five
// in station_dry_run.
QStringList file_cells(int kind, const FileState &file)
{
    return {QString::fromLatin1(kFileKinds[kind].what),
            file.size < 0 ? QStringLiteral("-") : QString::number(file.size),
            or_dash(QString::fromLatin1(file.sha256)), file.trust, or_dash(file.path)};
}

// What the catalogue's signature says, in one line for people and one JSON object.
void tell_catalogue(StationOutput &out, const QString &folder, const FirmwareTrust &trust)
{
    const CatalogueSignature &sig = trust.signature();
    out.json(JsonLine()
                 .add("event", QStringLiteral("catalogue"))
                 .add("folder", QDir::cleanPath(folder))
                 .add_bool("signatures_checked", trust.in_force())
                 .add("signature", QString::fromLatin1(trust_reason(sig.state)))
                 .add_text_or_null("key_id", sig.keyId)
                 .add_text_or_null("trusted_comment", sig.trustedComment));
    QString text = QStringLiteral("catalogue %1: ").arg(QDir::cleanPath(folder));
    // The text leaves out the signature state when nothing is checked; the JSON object above
    // carries it in either case, next to signatures_checked.
    if (!trust.in_force()) {
        text += QStringLiteral("no trusted key installed, signatures not checked");
    } else {
        text += QStringLiteral("signature ") + QString::fromLatin1(trust_reason(sig.state));
        if (!sig.keyId.isEmpty())
            text += QStringLiteral(", key ") + sig.keyId;
        if (!sig.trustedComment.isEmpty())
            text += QStringLiteral(", trusted comment \"%1\"").arg(sig.trustedComment);
    }
    out.message(text);
}

// The four paths the catalogue hands a switch of hw to role.
QStringList switch_paths(const QString &hw, int role)
{
    const UpgVerManage *catalogue = UpgVerManage::get_instance();
    return {catalogue->get_internal_upg_mcu_file(hw, role),
            catalogue->get_internal_upg_rtx_preloader_file(hw, role),
            catalogue->get_internal_upg_rtx_flashloader_file(hw, role),
            catalogue->get_internal_upg_rtx_file(hw, role)};
}

} // namespace

// Lists every file and only then decides the exit status, so one bad file does not hide the ones
// after it.
int station_firmware(const StationOptions &options)
{
    UpgVerManage *catalogue = UpgVerManage::get_instance();
    // Without a catalogue there is nothing to list, so this ends with status 2 before any event is
    // written.
    if (catalogue->get_internal_upg_config_path().isEmpty()) {
        StationOutput::error_line(
            QStringLiteral("no upgrade catalogue in %1 (internal_upg/<Config/UpgPath>/"
                           "K2917_upg.ini)")
                .arg(QDir::currentPath()));
        return exit_code(StationExit::Setup);
    }
    StationOutput out(options.json);
    const QString folder = catalogue->get_internal_upg_folder();
    FirmwareTrust trust;
    trust.load(folder);
    tell_catalogue(out, folder, trust);
    QList<QStringList> rows;
    bool allUsable = true;
    int files = 0;
    for (const QString &hw : catalogue->hardware_keys()) {
        // Each hardware key gives 2 roles times 4 files, so two keys make 16 firmware lines and a
        // summary with files at 16.
        for (int role : {DEV_TYPE_MASTER, DEV_TYPE_SLAVE}) {
            const QString mcu = catalogue->get_soft_app_ver(hw, role);
            const QString rtx = catalogue->get_soft_rtx_ver(hw, role);
            const QStringList paths = switch_paths(hw, role);
            for (int kind = 0; kind < kFileCount; ++kind) {
                const FileState file = state_of(trust, paths.at(kind));
                allUsable = allUsable && file.usable;
                ++files;
                JsonLine line;
                line.add("event", QStringLiteral("firmware"))
                    .add("hw", hw)
                    .add("role", role_text(role))
                    .add("mcu", mcu)
                    .add("rtx", rtx);
                out.json(add_file(line, kind, file));
                rows.append(QStringList{hw, role_text(role), mcu, rtx} + file_cells(kind, file));
            }
        }
    }
    // Without a key nothing is checked, and nothing stands in a switch's way.
    const bool ok = allUsable || !trust.in_force();
    out.json(JsonLine()
                 .add("event", QStringLiteral("summary"))
                 .add("files", files)
                 .add_bool("trusted", ok));
    // The table waits until all rows are known, whereas the JSON lines go out file by file.
    if (out.mode() != StationOutput::Mode::Json)
        out.raw(
            text_table({QStringLiteral("HW"), QStringLiteral("ROLE"), QStringLiteral("MCU"),
                        QStringLiteral("RTX"), QStringLiteral("FILE"), QStringLiteral("SIZE"),
                        QStringLiteral("SHA-256"), QStringLiteral("TRUST"), QStringLiteral("PATH")},
                       rows));
    // Status 1 here means that signatures are in force and at least one file is missing or not
    // trusted.
    return exit_code(ok ? StationExit::Ok : StationExit::JobFailed);
}

// The answer is the pre-flight's alone: the trust states gathered afterwards are shown but do not
// change the returned value.
bool station_dry_run(StationOutput &out, const DevInfo &device, const StationJob::Plan &plan)
{
    HeadsetIdentity headset;
    headset.port = port_name_load(device.com);
    headset.hw = fixed_text(device.hd);
    UpgradeFiles taken;
    QString refusal;
    const bool ok = JobFlow::dry_run_switch(headset, role_of(plan.switchTo), plan.targetMcu,
                                            plan.targetRtx, &taken, &refusal);
    // The paths the pre-flight took, told with what the signed catalogue says of them now.
    FirmwareTrust trust;
    trust.load(UpgVerManage::get_instance()->get_internal_upg_folder());
    // Points into taken, in kFileKinds order. A path the pre-flight left empty is reported as
    // missing.
    const UpgradeFile *files[kFileCount] = {&taken.mcu, &taken.preloader, &taken.flashloader,
                                            &taken.spihex};
    QList<QStringList> rows;
    for (int kind = 0; kind < kFileCount; ++kind) {
        const FileState file = state_of(trust, files[kind]->path);
        JsonLine line;
        line.add("event", QStringLiteral("flash"))
            .add("port", headset.port)
            .add("to", role_text(plan.switchTo));
        out.json(add_file(line, kind, file));
        rows.append(file_cells(kind, file));
    }
    out.json(JsonLine()
                 .add("event", QStringLiteral("dry-run"))
                 .add("port", headset.port)
                 .add("to", role_text(plan.switchTo))
                 .add("mcu", plan.targetMcu)
                 .add("rtx", plan.targetRtx)
                 .add_bool("ok", ok)
                 .add_text_or_null("error", ok ? QString() : refusal));
    out.message(QStringLiteral("%1: a switch to %2 would write MCU %3 and RTX %4:")
                    .arg(headset.port, role_text(plan.switchTo), plan.targetMcu, plan.targetRtx));
    if (out.mode() != StationOutput::Mode::Json)
        out.raw(
            text_table({QStringLiteral("FILE"), QStringLiteral("SIZE"), QStringLiteral("SHA-256"),
                        QStringLiteral("TRUST"), QStringLiteral("PATH")},
                       rows));
    // The two-argument arg() fills both places in one pass, so a percent sign in the port name
    // cannot be mistaken for the refusal's place.
    out.message(ok ? QStringLiteral("%1: dry run, the switch would start; nothing was sent")
                         .arg(headset.port)
                   : QStringLiteral("%1: dry run, the switch would be refused: %2")
                         .arg(headset.port, refusal));
    return ok;
}
