// Quote removal: command text into words as a shell would split them, without running anything.

#include "shellwords.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

bool isBlank(QChar c)
{
    // Line feed and carriage return count as blanks too, so a command text over several lines
    // splits into words as one line does.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Length of an unquoted redirection operator at position i ("<", ">", ">>", "2>", "2>&1", "&>"), or 0.
qsizetype redirectionAt(const QString &s, qsizetype i)
{
    // Only one optional digit or "&" may stand before the operator, so "2>" and "&>" match, but
    // "10>" and "a>" give 0; callers try this only at the start of a word.
    qsizetype j = i;
    if (j < s.size() && (s[j].isDigit() || s[j] == u'&'))
        ++j;
    if (j >= s.size() || (s[j] != u'<' && s[j] != u'>'))
        return 0;
    const QChar op = s[j];
    ++j;
    // A doubled operator gives ">>" or "<<". A following "&" then takes any digits or "-" with it,
    // so "2>&1" measures 4 and ">&-" measures 3.
    if (j < s.size() && s[j] == op)
        ++j;
    if (j < s.size() && s[j] == u'&') { // >&1, <&0
        ++j;
        while (j < s.size() && (s[j].isDigit() || s[j] == u'-'))
            ++j;
    }
    return j - i;
}

// Index just past the `)` that closes the "$(" at i, or s.size() when it is never closed. Quotes and nested
// parentheses inside count as a shell counts them.
qsizetype substitutionEnd(const QString &s, qsizetype i)
{
    // Only parentheses opened after the "$(" are counted, so the first ")" met at depth 0 ends the
    // form. For "$(a (b) c)", the ")" after b takes depth back to 0 and the last ")" returns.
    int depth = 0;
    for (qsizetype j = i + 1; j < s.size(); ++j) {
        const QChar c = s[j];
        // A backslash skips the next character and a single quote skips to its partner, so an
        // escaped or quoted ")" never closes the form. An unclosed single quote ends the scan at
        // s.size().
        if (c == u'\\') {
            ++j;
        } else if (c == u'\'') {
            const qsizetype end = s.indexOf(u'\'', j + 1);
            j = end < 0 ? s.size() : end;
        } else if (c == u'"') {
            while (++j < s.size() && s[j] != u'"')
                if (s[j] == u'\\')
                    ++j;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (depth == 0)
                return j + 1;
            --depth;
        }
    }
    return s.size();
}

// Index just past the backquote that closes the one at i, or s.size().
qsizetype backquoteEnd(const QString &s, qsizetype i)
{
    for (qsizetype j = i + 1; j < s.size(); ++j) {
        // A backslash hides the next character, so "\`" inside the form does not close it.
        if (s[j] == u'\\')
            ++j;
        else if (s[j] == u'`')
            return j + 1;
    }
    return s.size();
}

// The substitution starting at i ("$(" or "`"): its inner text and the index past its end. An unclosed
// one takes the rest of the line.
std::pair<QString, qsizetype> substitutionAt(const QString &s, qsizetype i)
{
    const bool backquote = s[i] == u'`';
    const qsizetype innerStart = backquote ? i + 1 : i + 2;
    // substitutionEnd gets the index of the "(" because it starts scanning one past its argument.
    const qsizetype end = backquote ? backquoteEnd(s, i) : substitutionEnd(s, i + 1);
    // closed is true only when the form really ended on its closing character, and only then is
    // that character dropped from the inner text. An unclosed "$(ls" at the end gives inner "ls"
    // and end s.size().
    const bool closed = end > innerStart && end <= s.size() && s[end - 1] == (backquote ? u'`' : u')');
    return {s.mid(innerStart, end - innerStart - (closed ? 1 : 0)), end};
}

bool startsSubstitution(const QString &s, qsizetype i)
{
    return s[i] == u'`' || (s[i] == u'$' && i + 1 < s.size() && s[i + 1] == u'(');
}

QString runSubstitution(const ShellSubstitute &substitute, const QString &inner)
{
    QString out = substitute(inner);
    // Only trailing line feeds go, so "a\nb\n\n" becomes "a\nb".
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

} // namespace

QStringList splitShellWords(const QString &commandLine, const ShellSubstitute &substitute)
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

        // After a lone operator such as the one in "> out", this whole word is read and then
        // thrown away by flush.
        bool redirectionTarget = skipNextWord;
        skipNextWord = false;
        if (!redirectionTarget) {
            if (const qsizetype op = redirectionAt(s, i)) {
                // Only a duplication ending in a digit, such as "2>&1", stands without a file name
                // after it.
                const bool hasDup = s.mid(i, op).contains(u'&') && s.mid(i, op).back().isDigit();
                i += op;
                if (hasDup) // 2>&1 has no file name after it
                    continue;
                // When the operator ends the text or a blank follows it, the next word is its
                // target. Otherwise the rest of this word is the target, as in "</dev/null"; it is
                // read but not kept.
                if (i >= s.size() || isBlank(s[i])) {
                    skipNextWord = true;
                    continue;
                }
                redirectionTarget = true;
            }
        }

        QString word;
        bool present = false; // quotes or literal text make a word even when it is empty
        // flush is the only place that adds words. It drops a redirection target and an empty
        // unquoted word, but it keeps "" and '' because the quotes set present.
        auto flush = [&] {
            if (!redirectionTarget && (present || !word.isEmpty()))
                words.append(word);
            word.clear();
            present = false;
        };
        while (i < s.size() && !isBlank(s[i])) {
            const QChar c = s[i];
            if (substitute && startsSubstitution(s, i)) {
                const auto [inner, end] = substitutionAt(s, i);
                i = end;
                // Unquoted, the output is split into words at blanks.
                const QStringList parts = runSubstitution(substitute, inner).split(QRegularExpression(u"[ \t\n]+"_s));
                for (qsizetype k = 0; k < parts.size(); ++k) {
                    if (k > 0)
                        flush();
                    word += parts[k];
                }
            } else if (c == u'\'') {
                present = true;
                const qsizetype end = s.indexOf(u'\'', i + 1);
                if (end < 0) { // unbalanced: the rest is literal
                    word += s.mid(i + 1);
                    i = s.size();
                } else {
                    word += s.mid(i + 1, end - i - 1);
                    i = end + 1;
                }
            } else if (c == u'"') {
                present = true;
                ++i;
                while (i < s.size() && s[i] != u'"') {
                    if (substitute && startsSubstitution(s, i)) {
                        const auto [inner, end] = substitutionAt(s, i);
                        // Output inside double quotes is not split: "$(cmd)" with output "a b"
                        // stays the one word "a b".
                        word += runSubstitution(substitute, inner);
                        i = end;
                    } else if (s[i] == u'\\' && i + 1 < s.size()
                               && (s[i + 1] == u'"' || s[i + 1] == u'\\' || s[i + 1] == u'$' || s[i + 1] == u'`')) {
                        word += s[i + 1];
                        i += 2;
                    } else {
                        word += s[i];
                        ++i;
                    }
                }
                // An unclosed double quote runs to the end of the text, which all goes into the
                // word.
                if (i < s.size())
                    ++i; // closing quote
            } else if (c == u'\\') {
                present = true;
                if (i + 1 < s.size())
                    word += s[i + 1];
                i += 2;
            } else {
                present = true;
                word += c;
                ++i;
            }
        }
        flush();
    }
    return words;
}

QList<ShellListItem> splitShellList(const QString &commandLine)
{
    QList<ShellListItem> items;
    const QString &s = commandLine;
    ShellListItem current;
    // cut closes the current item and starts an empty one that carries the operator between them,
    // so in "a && b" the item b has IfSuccess.
    auto cut = [&](ShellListItem::Join next) {
        items.append(current);
        current = ShellListItem{next, {}};
    };
    qsizetype i = 0;
    // A "#" starts a comment only at the start of the text or right after a blank, ";", "&" or
    // "|", so "a#b" stays one word.
    bool wordStart = true;
    while (i < s.size()) {
        const QChar c = s[i];
        // Quoted text, escapes and substitutions are copied into the item as they stand, so an
        // operator inside them, as in "echo 'a;b'", never cuts.
        if (c == u'\'') {
            const qsizetype end = s.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? s.size() : end + 1;
            current.text += s.mid(i, stop - i);
            i = stop;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            while (j < s.size() && s[j] != u'"') {
                // A substitution inside double quotes is skipped whole, so a " within its "$(...)"
                // does not end the quoted text.
                if (startsSubstitution(s, j))
                    j = substitutionAt(s, j).second;
                else
                    j += s[j] == u'\\' ? 2 : 1;
            }
            const qsizetype stop = qMin(j + 1, s.size());
            current.text += s.mid(i, stop - i);
            i = stop;
        } else if (c == u'\\') {
            current.text += s.mid(i, 2);
            i += 2;
        } else if (startsSubstitution(s, i)) {
            const qsizetype end = substitutionAt(s, i).second;
            current.text += s.mid(i, end - i);
            i = end;
        } else if (c == u'#' && wordStart) { // a comment runs to the end of the line
            while (i < s.size() && s[i] != u'\n')
                ++i;
        } else if (c == u';' || c == u'\n') {
            cut(ShellListItem::Join::Always);
            ++i;
        } else if (c == u'&' && s.mid(i, 2) == u"&&") {
            cut(ShellListItem::Join::IfSuccess);
            i += 2;
        } else if (c == u'|' && s.mid(i, 2) == u"||") {
            cut(ShellListItem::Join::IfFailure);
            i += 2;
        } else if (c == u'|') {
            cut(ShellListItem::Join::Pipe);
            ++i;
        } else if (c == u'&' && !(i > 0 && (s[i - 1] == u'>' || s[i - 1] == u'<'))
                   && !(i + 1 < s.size() && s[i + 1] == u'>')) {
            cut(ShellListItem::Join::Always); // a background job: the simulated shell runs it in turn
            ++i;
        } else {
            current.text += c;
            ++i;
        }
        // wordStart looks at the character just before the next position, so it is true after an
        // operator that was cut as well as after a blank.
        wordStart = i > 0 && i <= s.size() && (isBlank(s[i - 1]) || s[i - 1] == u';' || s[i - 1] == u'&'
                                                || s[i - 1] == u'|');
    }
    items.append(current);
    // Empty items, from ";;", a trailing line feed or a line that is only a comment, are removed
    // along with their join, so "a;" gives one item.
    items.removeIf([](const ShellListItem &item) { return item.text.trimmed().isEmpty(); });
    return items;
}

} // namespace screensim
