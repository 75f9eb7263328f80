#include "apps/staged_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

#if defined(Q_OS_WIN)
#include <QDir>
#include <windows.h>
#else
#include <cstdio>
#endif

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

StagedFile::StagedFile(QString target) : target_(std::move(target)) {}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::reserve()
{
    discard();
    static constexpr char16_t kAlphabet[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    // A few tries against a name clash; a folder that takes no new file fails them all.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString candidate = target_ + u".part-"_s;
        for (int i = 0; i < 6; ++i)
            candidate += QChar(kAlphabet[QRandomGenerator::global()->bounded(36)]);
        // NewOnly is O_CREAT|O_EXCL: an existing file (or a link planted under this name) is never
        // opened, so the name is ours alone.
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            temp_ = candidate;
            return true;
        }
    }
    return false;
}

bool StagedFile::holds_data() const
{
    return !temp_.isEmpty() && QFileInfo(temp_).size() > 0;
}

bool StagedFile::commit()
{
    if (temp_.isEmpty())
        return false;
    if (!replace_file(temp_, target_)) {
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void StagedFile::discard()
{
    if (!temp_.isEmpty()) {
        QFile::remove(temp_);
        temp_.clear();
    }
}

bool replace_file(const QString &from, const QString &to)
{
#if defined(Q_OS_WIN)
    const QString native_from = QDir::toNativeSeparators(from);
    const QString native_to = QDir::toNativeSeparators(to);
    return ::MoveFileExW(reinterpret_cast<LPCWSTR>(native_from.utf16()), reinterpret_cast<LPCWSTR>(native_to.utf16()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace korvantis
