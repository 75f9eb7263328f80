#include "shellwords.h"

namespace screensim {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Length of an unquoted redirection operator at position i ("<", ">", ">>", "2>", "2>&1", "&>"), or 0.
qsizetype redirectionAt(const QString &s, qsizetype i)
{
    qsizetype j = i;
    if (j < s.size() && (s[j].isDigit() || s[j] == u'&'))
        ++j;
    if (j >= s.size() || (s[j] != u'<' && s[j] != u'>'))
        return 0;
    const QChar op = s[j];
    ++j;
    if (j < s.size() && s[j] == op)
        ++j;
    if (j < s.size() && s[j] == u'&') { // >&1, <&0
        ++j;
        while (j < s.size() && (s[j].isDigit() || s[j] == u'-'))
            ++j;
    }
    return j - i;
}

} // namespace

QStringList splitShellWords(const QString &commandLine)
{
    QStringList words;
    const QString &s = commandLine;
    qsizetype i = 0;
    bool skipNextWord = false; // a redirection operator stood alone, so its target is the next word
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i]))
            ++i;
        if (i >= s.size())
            break;

        bool redirectionTarget = skipNextWord;
        skipNextWord = false;
        if (!redirectionTarget) {
            if (const qsizetype op = redirectionAt(s, i)) {
                const bool hasDup = s.mid(i, op).contains(u'&') && s.mid(i, op).back().isDigit();
                i += op;
                if (hasDup) // 2>&1 has no file name after it
                    continue;
                if (i >= s.size() || isBlank(s[i])) {
                    skipNextWord = true;
                    continue;
                }
                redirectionTarget = true;
            }
        }

        QString word;
        while (i < s.size() && !isBlank(s[i])) {
            const QChar c = s[i];
            if (c == u'\'') {
                const qsizetype end = s.indexOf(u'\'', i + 1);
                if (end < 0) { // unbalanced: the rest is literal
                    word += s.mid(i + 1);
                    i = s.size();
                } else {
                    word += s.mid(i + 1, end - i - 1);
                    i = end + 1;
                }
            } else if (c == u'"') {
                ++i;
                while (i < s.size() && s[i] != u'"') {
                    if (s[i] == u'\\' && i + 1 < s.size()
                        && (s[i + 1] == u'"' || s[i + 1] == u'\\' || s[i + 1] == u'$' || s[i + 1] == u'`')) {
                        word += s[i + 1];
                        i += 2;
                    } else {
                        word += s[i];
                        ++i;
                    }
                }
                if (i < s.size())
                    ++i; // closing quote
            } else if (c == u'\\') {
                if (i + 1 < s.size())
                    word += s[i + 1];
                i += 2;
            } else {
                word += c;
                ++i;
            }
        }
        if (!redirectionTarget)
            words.append(word);
    }
    return words;
}

} // namespace screensim
