#include "ftp/AsciiLines.h"

bool AsciiLineJoiner::Join(const BYTE* data, DWORD n, CByteBuffer& out) {
    if (n != 0 && !m_rest.Append(data, n)) return false;
    DWORD length = 0;
    while (const char* line = m_rest.GetLine(&length))
        if (!out.Append(line, length) || !out.Append("\r\n", 2)) return false;
    const DWORD held = m_rest.GetLength();
    if (held < 2) return true;
    const BYTE last = m_rest.GetData()[held - 1];
    // A tail ending in a printable byte cannot be half of a CR LF: pass it on now. Tails that
    // end in a control byte or a high byte wait for the next read unless they grow too long.
    DWORD pass = 0;
    if (last >= 0x0E && last <= 0x7F)
        pass = held;
    else if (held > kMaxHeld)
        pass = last == '\r' ? held - 1 : held;
    if (pass == 0) return true;
    if (!out.Append(m_rest.GetData(), pass)) return false;
    m_rest.Consume(pass);
    return true;
}

bool AsciiLineJoiner::Finish(CByteBuffer& out) {
    const DWORD held = m_rest.GetLength();
    if (held != 0 && !out.Append(m_rest.GetData(), held)) return false;
    m_rest.Clear();
    return true;
}

bool AsciiLineEncoder::Encode(const BYTE* data, DWORD n, CByteBuffer& out) {
    DWORD start = 0;
    for (DWORD i = 0; i < n; ++i) {
        if (data[i] == '\n' && !(i == 0 ? m_afterCr : data[i - 1] == '\r')) {
            if (!out.Append(data + start, i - start) || !out.Append("\r", 1)) return false;
            start = i;
        }
    }
    if (!out.Append(data + start, n - start)) return false;
    if (n != 0) m_afterCr = data[n - 1] == '\r';
    return true;
}

bool AsciiLfEncoder::Encode(const BYTE* data, DWORD n, CByteBuffer& out) {
    if (n == 0) return true;
    if (m_heldCr) {
        m_heldCr = false;
        if (data[0] != '\n' && !out.Append("\r", 1)) return false;
    }
    DWORD start = 0;
    for (DWORD i = 0; i + 1 < n; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n') {
            if (!out.Append(data + start, i - start)) return false;
            start = i + 1;
        }
    }
    DWORD end = n;
    if (data[n - 1] == '\r') {
        m_heldCr = true;
        end = n - 1;
    }
    return end <= start || out.Append(data + start, end - start);
}

bool AsciiLfEncoder::Finish(CByteBuffer& out) {
    if (!m_heldCr) return true;
    m_heldCr = false;
    return out.Append("\r", 1);
}
