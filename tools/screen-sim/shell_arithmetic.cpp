// Arithmetic expansion of the screen's sh, `$((...))`: 32-bit signed integers, as mksh computes.

#include "shell_interpreter.h"

#include "screenmodel_p.h"

using namespace Qt::Literals::StringLiterals;

namespace screensim::shell {

using namespace detail;

// Recursive-descent evaluator over already-expanded text, one method per precedence level, each
// calling the next tighter one; `pos` is the shared cursor and `error` keeps the first failure,
// after which the binary-operator loops stop consuming input.
struct ShellRun::Arith {
    ShellRun *shell;
    QString s;
    qsizetype pos;
    QString error;

    // Keeps the low 32 bits and reads them as signed, so 2147483647 + 1, computed in 64 bits as
    // 0x80000000, becomes -2147483648.
    static qint32 wrap(qint64 v) { return qint32(quint32(quint64(v) & 0xffffffffu)); }

    void skipBlanks()
    {
        while (pos < s.size() && s[pos].isSpace())
            ++pos;
    }
    // Skips blanks, then consumes `op` only when it matches here and is not the first half of a
    // longer operator.
    bool eat(const QString &op)
    {
        skipBlanks();
        if (s.mid(pos, op.size()) != op)
            return false;
        // Do not take "<" out of "<=" and the like.
        if (op.size() == 1 && pos + 1 < s.size() && (op == u"<" || op == u">" || op == u"=" || op == u"!")
            && s[pos + 1] == u'=')
            return false;
        // A single &, |, < or > is refused when doubled, so `&&` reaches logicalAnd instead of
        // being read as two bitwise ands, and `<<` reaches shift.
        if ((op == u"&" || op == u"|" || op == u"<" || op == u">") && pos + 1 < s.size() && s[pos + 1] == op[0])
            return false;
        pos += op.size();
        return true;
    }
    qint32 fail(const QString &why)
    {
        // Only the first message is kept; returning 0 lets the callers unwind with a harmless
        // value.
        if (error.isEmpty())
            error = u"%1: %2"_s.arg(s, why);
        return 0;
    }
    qint32 variable(const QString &name)
    {
        // An unset or blank variable counts as 0.
        const QString v = shell->m_vars.value(name).trimmed();
        if (v.isEmpty())
            return 0;
        bool ok = false;
        // Base 0 lets Qt pick the base from the prefix (0x hex, a leading 0 octal), unlike
        // literals in primary(), where leading zeros stay decimal.
        const qint64 n = v.toLongLong(&ok, 0);
        return ok ? wrap(n) : fail(u"%1: bad number"_s.arg(v));
    }
    // Looks ahead for NAME followed by an assignment operator without consuming; the right side
    // recurses here, so `a=b=3` sets b first, then a.
    qint32 assignment(int depth)
    {
        skipBlanks();
        const qsizetype start = pos;
        if (pos < s.size() && isNameStart(s[pos])) {
            qsizetype j = pos;
            while (j < s.size() && isNameChar(s[j]))
                ++j;
            const QString name = s.mid(pos, j - pos);
            qsizetype k = j;
            while (k < s.size() && s[k].isSpace())
                ++k;
            for (const QString &op : {u"+="_s, u"-="_s, u"*="_s, u"="_s}) {
                // A lone "=" must not start "==", so `a == 1` falls through to the comparison
                // parser.
                if (s.mid(k, op.size()) == op && !(op == u"=" && s.mid(k, 2) == u"==")) {
                    pos = k + op.size();
                    // The right side runs before the old value is read: for `x += (x = 2)` the
                    // inner assignment stores 2, old reads 2, and x becomes 4.
                    const qint32 r = assignment(depth + 1);
                    const qint32 old = variable(name);
                    const qint32 v = op == u"=" ? r : op == u"+=" ? wrap(qint64(old) + r)
                                                 : op == u"-=" ? wrap(qint64(old) - r) : wrap(qint64(old) * r);
                    // Results are stored as decimal text, which variable() parses back on later
                    // reads.
                    shell->m_vars.insert(name, QString::number(v));
                    return v;
                }
            }
        }
        // Not an assignment: rewind so the name is parsed again as an operand.
        pos = start;
        return logicalOr(depth);
    }
    qint32 logicalOr(int depth)
    {
        qint32 v = logicalAnd(depth);
        while (error.isEmpty() && eat(u"||"_s))
            v = (logicalAnd(depth) != 0 || v != 0) ? 1 : 0;
        return v;
    }
    qint32 logicalAnd(int depth)
    {
        qint32 v = bitOr(depth);
        while (error.isEmpty() && eat(u"&&"_s))
            v = (bitOr(depth) != 0 && v != 0) ? 1 : 0;
        return v;
    }
    // mksh's bitwise operators, with C's precedence: | below ^ below & below the comparisons.
    qint32 bitOr(int depth)
    {
        qint32 v = bitXor(depth);
        while (error.isEmpty() && eat(u"|"_s))
            v |= bitXor(depth);
        return v;
    }
    qint32 bitXor(int depth)
    {
        qint32 v = bitAnd(depth);
        while (error.isEmpty() && eat(u"^"_s))
            v ^= bitAnd(depth);
        return v;
    }
    qint32 bitAnd(int depth)
    {
        qint32 v = comparison(depth);
        while (error.isEmpty() && eat(u"&"_s))
            v &= comparison(depth);
        return v;
    }
    qint32 comparison(int depth)
    {
        // Comparisons yield 0 or 1 and chain left to right: `1 < 2 < 3` is (1 < 2) < 3, which is
        // 1.
        qint32 v = shift(depth);
        for (;;) {
            if (!error.isEmpty())
                return v;
            if (eat(u"=="_s)) v = v == shift(depth);
            else if (eat(u"!="_s)) v = v != shift(depth);
            else if (eat(u"<="_s)) v = v <= shift(depth);
            else if (eat(u">="_s)) v = v >= shift(depth);
            else if (eat(u"<"_s)) v = v < shift(depth);
            else if (eat(u">"_s)) v = v > shift(depth);
            else return v;
        }
    }
    // Shifts of 32-bit values; the count is taken modulo 32, as mksh's C does on the machines it runs on.
    qint32 shift(int depth)
    {
        qint32 v = additive(depth);
        for (;;) {
            if (!error.isEmpty())
                return v;
            // Shifting the unsigned form drops bits shifted out: 1<<31 gives -2147483648, and
            // 1<<33 uses count 1, giving 2.
            if (eat(u"<<"_s)) v = qint32(quint32(v) << (additive(depth) & 31));
            else if (eat(u">>"_s)) v = v >> (additive(depth) & 31);
            else return v;
        }
    }
    qint32 additive(int depth)
    {
        qint32 v = multiplicative(depth);
        for (;;) {
            if (!error.isEmpty())
                return v;
            if (eat(u"+"_s)) v = wrap(qint64(v) + multiplicative(depth));
            else if (eat(u"-"_s)) v = wrap(qint64(v) - multiplicative(depth));
            else return v;
        }
    }
    qint32 multiplicative(int depth)
    {
        qint32 v = unary(depth);
        for (;;) {
            if (!error.isEmpty())
                return v;
            // Only one of the three operators is consumed per round.
            const bool mul = eat(u"*"_s);
            const bool div = !mul && eat(u"/"_s);
            const bool mod = !mul && !div && eat(u"%"_s);
            if (!mul && !div && !mod)
                return v;
            const qint32 r = unary(depth);
            if (mul) {
                v = wrap(qint64(v) * r);
            } else if (r == 0) {
                return fail(u"zero divisor"_s);
            } else if (v == std::numeric_limits<qint32>::min() && r == -1) {
                v = div ? v : 0;
            } else {
                // C++ truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1.
                v = div ? v / r : v % r;
            }
        }
    }
    qint32 unary(int depth)
    {
        // Depth grows only through unary prefixes, parentheses and chained assignments, so inputs
        // like 300 nested parentheses stop here.
        if (depth > 200)
            return fail(u"expression too complex"_s);
        skipBlanks();
        // `--5` is two negations, giving 5; negating INT_MIN wraps back to INT_MIN.
        if (eat(u"-"_s))
            return wrap(-qint64(unary(depth + 1)));
        if (eat(u"+"_s))
            return unary(depth + 1);
        if (eat(u"!"_s))
            return unary(depth + 1) == 0 ? 1 : 0;
        if (eat(u"~"_s))
            return ~unary(depth + 1);
        return primary(depth);
    }
    qint32 primary(int depth)
    {
        skipBlanks();
        // Reached by empty input or a dangling operator such as `1 +`.
        if (pos >= s.size())
            return fail(u"unexpected end of expression"_s);
        if (eat(u"("_s)) {
            const qint32 v = assignment(depth + 1);
            if (!eat(u")"_s))
                return fail(u"missing )"_s);
            return v;
        }
        if (s[pos].isDigit()) {
            qsizetype j = pos;
            // Letters and '#' are scanned too, so `0x1F` and `16#ff` form one token and `12abc`
            // fails as a bad number.
            while (j < s.size() && (s[j].isLetterOrNumber() || s[j] == u'#'))
                ++j;
            const QString number = s.mid(pos, j - pos);
            pos = j;
            bool ok = false;
            qint64 v = 0;
            // BASE#DIGITS with base 2 to 36: `2#101` is 5; without '#', indexOf gives -1 and this
            // branch is skipped.
            if (const qsizetype hash = number.indexOf(u'#'); hash > 0) {
                const int base = number.left(hash).toInt(&ok);
                if (ok && base >= 2 && base <= 36)
                    v = number.mid(hash + 1).toLongLong(&ok, base);
                else
                    ok = false;
            } else {
                // Leading zeros are decimal in mksh; 0x is hexadecimal.
                v = number.startsWith(u"0x"_s, Qt::CaseInsensitive) ? number.mid(2).toLongLong(&ok, 16)
                                                                    : number.toLongLong(&ok, 10);
            }
            // Values must fit in 64 bits and are then wrapped: 4294967296 becomes 0.
            return ok ? wrap(v) : fail(u"%1: bad number"_s.arg(number));
        }
        if (isNameStart(s[pos])) {
            qsizetype j = pos;
            while (j < s.size() && isNameChar(s[j]))
                ++j;
            const QString name = s.mid(pos, j - pos);
            pos = j;
            return variable(name);
        }
        return fail(u"unexpected '%1'"_s.arg(s[pos]));
    }
};

// Expands parameters and substitutions in the text first, evaluates the result as one expression,
// and returns it as decimal text; on any error it reports through fatal() and returns an empty
// string.
QString ShellRun::arithmetic(const QString &expression, const Io &io, int depth)
{
    QString text;
    for (const Piece &p : expandPieces(expression, io, true, depth + 1))
        text += p.text;
    if (stopped())
        return {};
    Arith a{this, text, 0, {}};
    const qint32 v = a.assignment(0);
    a.skipBlanks();
    // Text left after a complete expression is an error: `1 2` stops at "2".
    if (a.error.isEmpty() && a.pos < text.size())
        a.error = u"%1: unexpected '%2'"_s.arg(text, text.mid(a.pos, 1));
    if (!a.error.isEmpty()) {
        fatal(io, a.error);
        return {};
    }
    return QString::number(v);
}

} // namespace screensim::shell
