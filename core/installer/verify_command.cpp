/*
 * Checks an installation against its record. Findings and the summary go to `out`, while reasons
 * why nothing could be checked go to `err`, and the files are looked at only once the record has
 * loaded.
 */
#include "core/installer/verify_command.h"

#include "core/installer/install_record.h"

namespace corvane {

int RunVerifyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The count is tested first, so the two arguments after it can be read by index.
    if (args.size() != 2 || args[0] != "--install-dir" || args[1].empty()) {
        err << "corvane: verify takes --install-dir DIR (see corvane --help)\n";
        return 2;
    }
    const std::filesystem::path installDir = args[1];
    InstallRecord record;
    std::string error;
    switch (LoadInstallRecord(installDir, record, error)) {
        case RecordState::Missing:
            err << "corvane: " << args[1] << " holds no record of an installation ("
                << RecordPath(installDir).string() << ")\n";
            return 2;
        case RecordState::Invalid:
            err << "corvane: the record " << RecordPath(installDir).string()
                << " cannot be trusted: " << error << "; nothing was checked\n";
            return 2;
        case RecordState::Loaded:
            break;
    }
    std::size_t damaged = 0;
    // The callback prints each finding at once and keeps only a count, in which missing and
    // damaged files are added together; that count then decides the exit status.
    CheckInstallation(installDir, record, true,
                      [&out, &damaged](const RecordedFile& file, FileDamage::Kind kind) {
                          out << (kind == FileDamage::Kind::Missing ? "missing: " : "damaged: ")
                              << file.path << '\n';
                          ++damaged;
                      });
    if (damaged == 0) {
        out << "all " << record.files.size() << " files are whole\n";
        return 0;
    }
    out << damaged << " of " << record.files.size() << " files are missing or damaged\n";
    return 1;
}

}  // namespace corvane
