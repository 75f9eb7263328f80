#pragma once
// Little-endian fields written into hand-made ZIP records, for tests that build or patch archives.

#include <QByteArray>

namespace testzip {

inline void put16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
inline void put32(QByteArray &b, quint32 v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
inline void set16(QByteArray &b, qsizetype at, quint32 v)
{
    QByteArray f;
    put16(f, v);
    b.replace(at, 2, f);
}
inline void set32(QByteArray &b, qsizetype at, quint32 v)
{
    QByteArray f;
    put32(f, v);
    b.replace(at, 4, f);
}

} // namespace testzip
