// The parser of the screen's sh: command-line text to the tree that shell_interpreter.cpp runs.

#include "shellscript.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r';
}

bool isOperatorChar(QChar c)
{
    return c == u';' || c == u'&' || c == u'|' || c == u'(' || c == u')' || c == u'<' || c == u'>' || c == u'\n';
}

bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

qsizetype formEnd(const QString &s, qsizetype i, int depth);

// Index past the closing quote of the "..." that opens at i (s.size() when unclosed). Forms nested deeper
// than the parser allows take the rest of the text, so a crafted line cannot exhaust the stack.
qsizetype doubleQuoteEnd(const QString &s, qsizetype i, int depth = 0)
{
    // Past the depth bound the rest of the text counts as inside the quotes, so the caller's scan
    // ends at the text's end rather than recursing further.
    if (depth > kMaxShellDepth)
        return s.size();
    qsizetype j = i + 1;
    while (j < s.size() && s[j] != u'"') {
        // A backslash skips the character after it, so an escaped quote does not close the string;
        // j may step past the end here, which the qMin below clamps.
        if (s[j] == u'\\')
            j += 2;
        else if ((s[j] == u'$' && j + 1 < s.size() && (s[j + 1] == u'(' || s[j + 1] == u'{')) || s[j] == u'`')
            j = formEnd(s, j, depth + 1);
        else
            ++j;
    }
    // For `"ab"` at i = 0 the loop stops at j = 3 and 4 is returned; when the quote is never
    // closed j reaches s.size() and s.size() is returned.
    return qMin(j + 1, s.size());
}

// The lexer always ends its list with one End token, and the parser depends on that: peek() and
// take() stop on it.
struct Token {
    enum class Type { Word, Op, Redirection, End };
    Type type = Type::End;
    QString text;                 // Word: as written; Op: the operator
    ShellRedirection redirection; // Redirection: fd and op; the target is the next word
};

class Lexer {
public:
    explicit Lexer(const QString &s) : m_s(s) {}

    // All tokens, or nothing with *error set.
    std::optional<QList<Token>> run(QString *error)
    {
        QList<Token> tokens;
        for (;;) {
            Token t = next(error);
            if (!error->isEmpty())
                return std::nullopt;
            const bool end = t.type == Token::Type::End;
            tokens.append(std::move(t));
            if (end)
                return tokens;
        }
    }

private:
    // Blanks, backslash-newline pairs and comments may follow one another in any order; the loop
    // repeats until none of them is at m_i.
    Token next(QString *error)
    {
        const QString &s = m_s;
        for (;;) {
            while (m_i < s.size() && isBlank(s[m_i]))
                ++m_i;
            // Only a line continuation standing between words is dropped here; inside a word the
            // backslash branch below takes both characters into the word.
            if (m_i + 1 < s.size() && s[m_i] == u'\\' && s[m_i + 1] == u'\n') {
                m_i += 2; // a line continuation between words
                continue;
            }
            if (m_i < s.size() && s[m_i] == u'#') { // a comment runs to the end of the line
                while (m_i < s.size() && s[m_i] != u'\n')
                    ++m_i;
                continue;
            }
            break;
        }
        Token t;
        // A default Token has type End, so running out of text yields the End token.
        if (m_i >= s.size())
            return t;
        // An all-digit word glued to < or > is the descriptor of a redirection.
        qsizetype j = m_i;
        // At most three digits are looked at: for `2>f` the 2 becomes the descriptor, while
        // `12345>f` has no < or > after three digits and lexes as a word.
        while (j < s.size() && s[j].isDigit() && j - m_i < 3)
            ++j;
        // -2 means no descriptor was written; -1 (from &>) means both stdout and stderr.
        int fd = -2;
        if (j > m_i && j < s.size() && (s[j] == u'<' || s[j] == u'>')) {
            fd = s.mid(m_i, j - m_i).toInt();
            m_i = j;
        } else if (s.mid(m_i, 2) == u"&>") { // mksh: both stdout and stderr
            fd = -1;
            ++m_i;
        }
        const QChar c = s[m_i];
        if (c == u'<' || c == u'>') {
            t.type = Token::Type::Redirection;
            ShellRedirection &r = t.redirection;
            const QString two = s.mid(m_i, 2);
            qsizetype length = 2;
            // The error string is what makes run() give up; the returned token itself is
            // discarded.
            if (two == u"<<") {
                *error = u"syntax error: here documents are not supported"_s;
                return t;
            } else if (c == u'<') {
                r.fd = fd >= 0 ? fd : 0;
                r.op = two == u"<&" ? ShellRedirection::Op::DupIn
                       : two == u"<>" ? ShellRedirection::Op::ReadWrite
                                      : ShellRedirection::Op::In;
                length = r.op == ShellRedirection::Op::In ? 1 : 2;
            } else {
                // fd >= -1 keeps the -1 of &>, while an unwritten descriptor (-2) becomes stdout.
                r.fd = fd >= -1 ? fd : 1;
                r.op = two == u">>" ? ShellRedirection::Op::Append
                       : two == u">&" ? ShellRedirection::Op::DupOut
                                      : ShellRedirection::Op::Out;
                // `>|` is an ordinary Out that takes two characters; `<>` and `<&` are handled
                // above with length 2.
                length = two == u">>" || two == u">&" || two == u">|" ? 2 : 1;
            }
            m_i += length;
            return t;
        }
        if (c == u'\n' || c == u'(' || c == u')') {
            t.type = Token::Type::Op;
            t.text = c;
            ++m_i;
            return t;
        }
        if (c == u';' || c == u'&' || c == u'|') {
            t.type = Token::Type::Op;
            const QString two = s.mid(m_i, 2);
            // `;;` is its own token so that atTerminator can stop a list at it.
            t.text = (two == u"&&" || two == u"||" || two == u";;") ? two : QString(c);
            m_i += t.text.size();
            return t;
        }
        t.type = Token::Type::Word;
        const qsizetype start = m_i;
        // A word ends at a blank or operator character only outside quotes and forms, which are
        // skipped whole, so `"a;b"` and `$(x;y)` stay part of one word.
        while (m_i < s.size() && !isBlank(s[m_i]) && !isOperatorChar(s[m_i])) {
            const QChar w = s[m_i];
            if (w == u'\\') {
                m_i += 2;
            } else if (w == u'\'') {
                // An unclosed single quote takes the rest of the text as part of the word; no
                // error is raised.
                const qsizetype end = s.indexOf(u'\'', m_i + 1);
                m_i = end < 0 ? s.size() : end + 1;
            } else if (w == u'"') {
                m_i = doubleQuoteEnd(s, m_i);
            } else if ((w == u'$' && m_i + 1 < s.size() && (s[m_i + 1] == u'(' || s[m_i + 1] == u'{')) || w == u'`') {
                m_i = shellFormEnd(s, m_i);
            } else {
                ++m_i;
            }
        }
        m_i = qMin(m_i, s.size());
        // The word keeps its quotes and $-forms as written; removing and expanding them is left to
        // the interpreter.
        t.text = s.mid(start, m_i - start);
        return t;
    }

    const QString &m_s;
    qsizetype m_i = 0;
};

class Parser {
public:
    explicit Parser(QList<Token> tokens) : m_t(std::move(tokens)) {}

    ShellParse run()
    {
        ShellParse out;
        // The top-level list has no keyword terminators, so only End, `)` or `;;` stop it, and
        // anything but End there is reported by the check below.
        ShellNode tree = list({});
        if (m_error.isEmpty() && peek().type != Token::Type::End)
            fail(peek());
        if (!m_error.isEmpty()) {
            out.error = m_error;
            return out;
        }
        out.tree = std::move(tree);
        return out;
    }

private:
    // Requires at least one token; past the end it keeps returning the final End token.
    const Token &peek() const { return m_t[qMin(m_pos, m_t.size() - 1)]; }
    Token take()
    {
        Token t = peek();
        if (m_pos < m_t.size() - 1)
            ++m_pos;
        return t;
    }
    bool isOp(const QString &op) const { return peek().type == Token::Type::Op && peek().text == op; }
    bool isWord(const QString &w) const { return peek().type == Token::Type::Word && peek().text == w; }

    // Only the first error is kept; later failures leave m_error untouched.
    void fail(const Token &t)
    {
        if (!m_error.isEmpty())
            return;
        if (t.type == Token::Type::End)
            m_error = u"syntax error: unexpected end of text"_s;
        else if (t.type == Token::Type::Op && t.text == u"\n")
            m_error = u"syntax error: newline unexpected"_s;
        else
            m_error = u"syntax error: '%1' unexpected"_s.arg(t.type == Token::Type::Redirection ? u"redirection"_s : t.text);
    }

    // Every call is paired with a --m_depth by its caller, even when it returns false, so the
    // count stays balanced.
    bool deeper()
    {
        if (++m_depth > kMaxShellDepth) {
            if (m_error.isEmpty())
                m_error = u"syntax error: too deeply nested"_s;
            return false;
        }
        return true;
    }

    void skipLineFeeds()
    {
        while (isOp(u"\n"_s))
            take();
    }

    void expect(const QString &word)
    {
        if (isWord(word))
            take();
        else
            fail(peek());
    }

    // `)` and `;;` end any list, so `( ... )` closes at the right place; reserved words end only
    // the lists that name them.
    bool atTerminator(const QStringList &terminators) const
    {
        const Token &t = peek();
        if (t.type == Token::Type::End || (t.type == Token::Type::Op && (t.text == u")" || t.text == u";;")))
            return true;
        return t.type == Token::Type::Word && terminators.contains(t.text);
    }

    ShellNode list(const QStringList &terminators)
    {
        ShellNode seq;
        seq.kind = ShellNode::Kind::Sequence;
        if (!deeper()) {
            --m_depth;
            return seq;
        }
        while (m_error.isEmpty()) {
            // Leading separators are skipped, so `; ; echo` parses and empty text yields a
            // Sequence with no kids.
            while (isOp(u"\n"_s) || isOp(u";"_s) || isOp(u"&"_s))
                take(); // empty commands between separators are tolerated
            if (atTerminator(terminators))
                break;
            seq.kids.push_back(andOr(terminators));
            if (!m_error.isEmpty())
                break;
            if (isOp(u"\n"_s) || isOp(u";"_s) || isOp(u"&"_s))
                continue;
            if (!atTerminator(terminators))
                fail(peek());
            break;
        }
        --m_depth;
        return seq;
    }

    ShellNode andOr(const QStringList &terminators)
    {
        ShellNode left = pipeline(terminators);
        while (m_error.isEmpty() && (isOp(u"&&"_s) || isOp(u"||"_s))) {
            ShellNode node;
            // Chains build to the left: `a && b || c` becomes Or(And(a, b), c); newlines may
            // follow the operator.
            node.kind = take().text == u"&&" ? ShellNode::Kind::And : ShellNode::Kind::Or;
            skipLineFeeds();
            node.kids.push_back(std::move(left));
            node.kids.push_back(pipeline(terminators));
            left = std::move(node);
        }
        return left;
    }

    ShellNode pipeline(const QStringList &terminators)
    {
        ShellNode p;
        p.kind = ShellNode::Kind::Pipeline;
        // `!` negates only when it is a separate word at the start of a pipeline.
        if (isWord(u"!"_s)) {
            take();
            p.negated = true;
        }
        p.kids.push_back(command(terminators));
        while (m_error.isEmpty() && isOp(u"|"_s)) {
            take();
            skipLineFeeds();
            p.kids.push_back(command(terminators));
        }
        return p;
    }

    // Redirections after a compound command's closing word, as in `while ...; done >f`, each take
    // the next word as target.
    void trailingRedirections(ShellNode *node)
    {
        while (m_error.isEmpty() && peek().type == Token::Type::Redirection) {
            ShellRedirection r = take().redirection;
            if (peek().type != Token::Type::Word)
                return fail(peek());
            r.target = take().text;
            node->redirections.append(r);
        }
    }

    ShellNode command(const QStringList &terminators)
    {
        ShellNode node;
        if (!deeper()) {
            --m_depth;
            return node;
        }
        const Token &t = peek();
        // Reserved words that can close or continue a compound command cannot start one; meeting
        // one here is a syntax error.
        static const QStringList misplaced = {u"do"_s, u"done"_s, u"then"_s, u"fi"_s, u"elif"_s, u"else"_s,
                                              u"}"_s, u"in"_s, u"esac"_s};
        if (t.type == Token::Type::Word && (t.text == u"while" || t.text == u"until")) {
            node.kind = take().text == u"while" ? ShellNode::Kind::While : ShellNode::Kind::Until;
            node.kids.push_back(list({u"do"_s}));
            expect(u"do"_s);
            node.kids.push_back(list({u"done"_s}));
            expect(u"done"_s);
            trailingRedirections(&node);
        } else if (t.type == Token::Type::Word && t.text == u"for") {
            take();
            node.kind = ShellNode::Kind::For;
            // The variable name must be a shell name; `for 1x` fails on that token.
            const Token name = take();
            if (name.type != Token::Type::Word || name.text.isEmpty() || !isNameStart(name.text[0])
                || !std::all_of(name.text.begin(), name.text.end(), isNameChar)) {
                fail(name);
            } else {
                node.name = name.text;
                skipLineFeeds();
                if (isWord(u"in"_s)) {
                    take();
                    node.hasIn = true;
                    // Words are collected until the first non-word, which must then be `;` or a
                    // newline.
                    while (peek().type == Token::Type::Word)
                        node.words.append(take().text);
                    if (isOp(u";"_s) || isOp(u"\n"_s))
                        take();
                    else
                        fail(peek());
                } else if (isOp(u";"_s)) {
                    take();
                }
                skipLineFeeds();
                expect(u"do"_s);
                node.kids.push_back(list({u"done"_s}));
                expect(u"done"_s);
                trailingRedirections(&node);
            }
        } else if (t.type == Token::Type::Word && t.text == u"if") {
            take();
            node.kind = ShellNode::Kind::If;
            // The kids alternate condition and body: `if a; then b; elif c; then d; else e; fi`
            // gives [a, b, c, d, e], so an odd count means the last kid is the else branch.
            for (;;) {
                node.kids.push_back(list({u"then"_s}));
                expect(u"then"_s);
                node.kids.push_back(list({u"elif"_s, u"else"_s, u"fi"_s}));
                if (!m_error.isEmpty() || !isWord(u"elif"_s))
                    break;
                take();
            }
            if (isWord(u"else"_s)) {
                take();
                node.kids.push_back(list({u"fi"_s}));
            }
            expect(u"fi"_s);
            trailingRedirections(&node);
        } else if (t.type == Token::Type::Word && t.text == u"{") {
            take();
            node.kind = ShellNode::Kind::Group;
            // `{` and `}` are recognised only as whole words, so `{echo` is an ordinary word.
            node.kids.push_back(list({u"}"_s}));
            expect(u"}"_s);
            trailingRedirections(&node);
        } else if (t.type == Token::Type::Op && t.text == u"(") {
            take();
            node.kind = ShellNode::Kind::Subshell;
            // The inner list stops at `)` through atTerminator; the paren is then consumed here.
            node.kids.push_back(list({}));
            if (isOp(u")"_s))
                take();
            else
                fail(peek());
            trailingRedirections(&node);
        } else if (t.type == Token::Type::Word && (misplaced.contains(t.text) || t.text == u"case")) {
            fail(t); // `case` is not part of this shell's subset
        } else {
            node.kind = ShellNode::Kind::Simple;
            for (;;) {
                if (peek().type == Token::Type::Word) {
                    const QString w = take().text;
                    // Assignments count only before the first word: in `x=1 echo y=2`, y=2 is an
                    // argument.
                    if (node.words.isEmpty() && isShellAssignment(w))
                        node.assignments.append(w);
                    else
                        node.words.append(w);
                } else if (peek().type == Token::Type::Redirection) {
                    // Redirections may stand anywhere among the words and are kept apart from
                    // them.
                    ShellRedirection r = take().redirection;
                    if (peek().type != Token::Type::Word) {
                        fail(peek());
                        break;
                    }
                    r.target = take().text;
                    node.redirections.append(r);
                } else {
                    break;
                }
            }
            // A command with no words, assignments or redirections is an error, as for `a &&` at
            // the end of the text or a leading `|`.
            if (node.words.isEmpty() && node.assignments.isEmpty() && node.redirections.isEmpty())
                fail(peek());
        }
        Q_UNUSED(terminators);
        --m_depth;
        return node;
    }

    QList<Token> m_t;
    qsizetype m_pos = 0;
    int m_depth = 0;
    QString m_error;
};

} // namespace

bool isShellAssignment(const QString &word)
{
    const qsizetype eq = word.indexOf(u'=');
    // eq <= 0 rejects words with no `=` and ones that start with it; only the part before `=` is
    // checked, so `a1=$x` passes and `1a=x` does not.
    if (eq <= 0 || !isNameStart(word[0]))
        return false;
    for (qsizetype i = 1; i < eq; ++i)
        if (!isNameChar(word[i]))
            return false;
    return true;
}

namespace {

// Returns the index just past the `$(...)`, `${...}` or backquoted form that starts at i, or
// s.size() when it is never closed.
qsizetype formEnd(const QString &s, qsizetype i, int depth)
{
    if (i >= s.size() || depth > kMaxShellDepth)
        return s.size();
    // Backquotes do not nest here: a backslash skips one character and the next bare backquote
    // closes the form.
    if (s[i] == u'`') {
        for (qsizetype j = i + 1; j < s.size(); ++j) {
            if (s[j] == u'\\')
                ++j;
            else if (s[j] == u'`')
                return j + 1;
        }
        return s.size();
    }
    if (i + 1 >= s.size())
        return s.size();
    const QChar open = s[i + 1];
    const QChar close = open == u'(' ? u')' : u'}';
    // Only brackets of the form's own kind are counted: for `$(a (b) c)` the inner ( raises nested
    // to 1, its ) lowers it to 0, and the last ) closes the form.
    int nested = 0;
    for (qsizetype j = i + 2; j < s.size(); ++j) {
        const QChar c = s[j];
        if (c == u'\\') {
            ++j;
        } else if (c == u'\'' && open == u'(') {
            const qsizetype end = s.indexOf(u'\'', j + 1);
            if (end < 0)
                return s.size();
            j = end;
        } else if (c == u'"') {
            // One less than the end, because the loop's ++j steps past the closing character.
            j = doubleQuoteEnd(s, j, depth + 1) - 1;
        } else if (c == u'`' || (c == u'$' && j + 1 < s.size() && (s[j + 1] == u'(' || s[j + 1] == u'{'))) {
            j = formEnd(s, j, depth + 1) - 1;
        } else if (c == open) {
            ++nested;
        } else if (c == close) {
            if (nested == 0)
                return j + 1;
            --nested;
        }
    }
    return s.size();
}

} // namespace

qsizetype shellFormEnd(const QString &s, qsizetype i)
{
    return formEnd(s, i, 0);
}

// The whole text is lexed before parsing, so a lexer error returns a ShellParse with only the
// message and no tree.
ShellParse parseShellScript(const QString &text)
{
    QString error;
    auto tokens = Lexer(text).run(&error);
    if (!tokens) {
        ShellParse out;
        out.error = error;
        return out;
    }
    return Parser(std::move(*tokens)).run();
}

} // namespace screensim
