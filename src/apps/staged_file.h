#pragma once

#include <QString>

namespace korvantis {

// A file that is written in two steps, so that a failed or cut-off write never harms an earlier copy
// of it: a writer fills a fresh temporary file beside the target, and only commit() moves it over the
// target. Until then the target is not touched; a staged file that is not committed is removed.
class StagedFile
{
public:
    explicit StagedFile(QString target);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Creates an empty, closed file "<target>.part-XXXXXX" that did not exist before, in the target's
    // folder (so the final move stays on one file system). False when none can be created.
    bool reserve();
    // The temporary's path, in the same form as the target's; empty before reserve().
    const QString &temp_path() const { return temp_; }
    // Whether the temporary holds at least one byte (false when it is gone).
    bool holds_data() const;
    // Moves the temporary over the target in one step. False when that fails; the target is then as
    // it was and the temporary is removed.
    bool commit();
    // Removes the temporary (also done by the destructor).
    void discard();

private:
    QString target_;
    QString temp_;
};

// Puts `from` in the place of `to`, replacing a file already there in one step: rename(2) on POSIX,
// MoveFileEx with MOVEFILE_REPLACE_EXISTING on Windows. On failure neither file is changed.
bool replace_file(const QString &from, const QString &to);

} // namespace korvantis
