// SPDX-License-Identifier: MIT
#include "network/rfc2217_codec.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

using Codec = Rfc2217Codec;

// The options negotiate() agrees to when the server asks for or offers them unprompted. Any other
// option is refused once: a server DO 24 on a fresh connection gets WONT 24, and a repeat of it
// gets nothing.
bool accepted(quint8 option)
{
    return option == Codec::Binary || option == Codec::SuppressGoAhead ||
           option == Codec::ComPortOption;
}

// The next IAC in [from, end), or end.
const char *nextIac(const char *from, const char *end)
{
    // memchr looks for the byte 255. An empty range (from == end) finds nothing and returns end,
    // so callers need no separate empty check.
    const void *iac = std::memchr(from, Codec::Iac, size_t(end - from));
    return iac ? static_cast<const char *>(iac) : end;
}

// Copies each run between IACs with one append and writes each IAC twice, so a data byte 255
// cannot be read as a command. Example: 41 FF 42 becomes 41 FF FF 42.
void appendEscaped(QByteArray &out, QByteArrayView data)
{
    const char *p = data.data();
    const char *const end = p + data.size();
    while (p < end) {
        const char *iac = nextIac(p, end);
        out.append(p, iac - p);
        if (iac == end)
            break;
        // The scan resumes just past the IAC, so each IAC in the input costs exactly one extra
        // byte; escape() reserves for exactly that.
        out.append("\xff\xff", 2);
        p = iac + 1;
    }
}

// Frames one command as IAC SB 44 command value IAC SE. Only the value is escaped; the command
// byte is one of 0 to 12 and never equals IAC.
void appendSubnegotiation(QByteArray &out, quint8 command, QByteArrayView value)
{
    out.append(char(Codec::Iac)).append(char(Codec::Sb)).append(char(Codec::ComPortOption));
    out.append(char(command));
    appendEscaped(out, value);
    out.append(char(Codec::Iac)).append(char(Codec::Se));
}

QByteArray baudValue(quint32 baud)
{
    // Most significant byte first, which mismatch() reverses when it reads the server's answer.
    // Example: 9600 = 0x2580 gives 00 00 25 80.
    const char bytes[4] = {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
    return QByteArray(bytes, 4);
}

QByteArray byteValue(quint8 value)
{
    return QByteArray(1, char(value));
}

// "N bytes in place of M": an answer whose value has the wrong length.
QString malformed(const char *setting, qsizetype size, int expected)
{
    // Example: a three-byte baud answer reads "a baud rate answer of 3 bytes in place of 4".
    return QStringLiteral("a %1 answer of %2 bytes in place of %3")
        .arg(QLatin1StringView(setting))
        .arg(size)
        .arg(expected);
}

// Names the SetParity values 1 to 5, with 1 being what the opening request sends; any other value
// is shown as its number.
QString parityName(quint8 value)
{
    switch (value) {
    case 1:
        return QStringLiteral("none");
    case 2:
        return QStringLiteral("odd");
    case 3:
        return QStringLiteral("even");
    case 4:
        return QStringLiteral("mark");
    case 5:
        return QStringLiteral("space");
    default:
        return QString::number(value);
    }
}

// The value 3 is 1.5 stop bits, not 3. An unknown value such as 7 reads "stop size 7".
QString stopBits(quint8 value)
{
    switch (value) {
    case 1:
        return QStringLiteral("1 stop bit");
    case 2:
        return QStringLiteral("2 stop bits");
    case 3:
        return QStringLiteral("1.5 stop bits");
    default:
        return QStringLiteral("stop size %1").arg(value);
    }
}

// Only flow controls other than none, DTR off and RTS off produce a phrase. The values the opening
// request itself sends (1, 14, 8, 11), break values and state queries all give nullopt.
std::optional<QString> controlMismatch(quint8 value)
{
    const char *text = nullptr;
    switch (value) {
    case Codec::XonXoffFlowControl:
        text = "XON/XOFF flow control in place of none";
        break;
    case Codec::HardwareFlowControl:
        text = "hardware flow control in place of none";
        break;
    case Codec::DcdFlowControl:
        text = "DCD flow control in place of none";
        break;
    case Codec::DsrFlowControl:
        text = "DSR flow control in place of none";
        break;
    case Codec::XonXoffInboundFlowControl:
        text = "inbound XON/XOFF flow control in place of none";
        break;
    case Codec::HardwareInboundFlowControl:
        text = "inbound hardware flow control in place of none";
        break;
    case Codec::DtrInboundFlowControl:
        text = "inbound DTR flow control in place of none";
        break;
    case Codec::DtrOff:
        text = "DTR off in place of on";
        break;
    case Codec::RtsOff:
        text = "RTS off in place of on";
        break;
    default:
        return std::nullopt;
    }
    return QString::fromLatin1(text);
}

} // namespace

// Marks as WantYes each side the opening request offers, so the server's DO or WILL in reply is
// taken silently instead of answered. An answer there would draw another reply and loop. The
// server's side of COM-PORT-OPTION stays No, because the opening request sends no DO for it.
Rfc2217Codec::Rfc2217Codec()
{
    us_[Binary] = us_[SuppressGoAhead] = us_[ComPortOption] = Side::WantYes;
    him_[Binary] = him_[SuppressGoAhead] = Side::WantYes;
}

// Only the subnegotiation, without the option offers that openingRequest() puts in front.
QByteArray Rfc2217Codec::signatureRequest()
{
    QByteArray out;
    appendSubnegotiation(out, Signature, {}); // empty: the server's, please
    return out;
}

QByteArray Rfc2217Codec::openingRequest(quint32 baud)
{
    QByteArray out;
    // Each pair becomes IAC verb option, 15 bytes in all. The settings follow at once in the same
    // write, without waiting for the server's replies.
    const quint8 offers[][2] = {{Will, ComPortOption},
                                {Will, Binary},
                                {Do, Binary},
                                {Will, SuppressGoAhead},
                                {Do, SuppressGoAhead}};
    for (const auto &offer : offers)
        out.append(char(Iac)).append(char(offer[0])).append(char(offer[1]));
    appendSubnegotiation(out, SetBaudRate, baudValue(baud));
    appendSubnegotiation(out, SetDataSize, byteValue(8));
    appendSubnegotiation(out, SetParity, byteValue(1)); // none
    appendSubnegotiation(out, SetStopSize, byteValue(1));
    // One SetControl subnegotiation per setting, since each carries a single value byte.
    for (quint8 control : {NoFlowControl, NoInboundFlowControl, DtrOn, RtsOn})
        appendSubnegotiation(out, SetControl, byteValue(control));
    appendSubnegotiation(out, PurgeData, byteValue(3)); // both of the server's buffers
    appendSubnegotiation(out, Signature, {});           // empty: the server's, please
    return out;
}

QByteArray Rfc2217Codec::baudRequest(quint32 baud)
{
    QByteArray out;
    appendSubnegotiation(out, SetBaudRate, baudValue(baud));
    return out;
}

QByteArray Rfc2217Codec::escape(QByteArrayView data)
{
    QByteArray out;
    // Size plus the count of IACs is exactly the escaped length, so the output never grows twice.
    // Example: 10 bytes holding two 0xFF reserve 12.
    out.reserve(data.size() + data.count(char(Iac)));
    appendEscaped(out, data);
    return out;
}

// The decoder state lives in state_ between calls, so an IAC at the end of one piece and its
// command at the start of the next decode as if they had come together. Data and subnegotiation
// bytes are copied in runs up to the next IAC, so each input byte is looked at a bounded number of
// times.
void Rfc2217Codec::feed(QByteArrayView bytes, QByteArray &data)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        switch (state_) {
        case State::Data: {
            const char *iac = nextIac(p, end);
            data.append(p, iac - p);
            p = iac;
            // The IAC is consumed here. The byte after it, perhaps in the next call, is read as a
            // command.
            if (p < end) {
                state_ = State::Iac;
                ++p;
            }
            break;
        }
        case State::Iac:
            // command() chooses the next state itself; IAC IAC goes back to Data with one 255 byte
            // delivered.
            command(quint8(*p++), data);
            break;
        case State::Option:
            state_ = State::Data;
            // The option byte completes IAC verb option; negotiate() may queue a reply in
            // replies_.
            negotiate(verb_, quint8(*p++));
            break;
        case State::SubOption:
            // Only option 44's subnegotiation is stored. Any other is read through to IAC SE and
            // dropped. The overflow flag and the buffer are reset here, so an earlier dropped
            // subnegotiation leaves nothing behind.
            comPortSub_ = quint8(*p++) == ComPortOption;
            overflow_ = false;
            sub_.resize(0);
            state_ = State::Sub;
            break;
        case State::Sub: {
            const char *iac = nextIac(p, end);
            // collect() stores nothing for a foreign or overflowed subnegotiation, but the scan
            // still advances, so those bytes are consumed unstored.
            collect(p, iac - p);
            p = iac;
            if (p < end) {
                state_ = State::SubIac;
                ++p;
            }
            break;
        }
        case State::SubIac: {
            const quint8 byte = quint8(*p++);
            if (byte == Iac) {
                // IAC IAC inside a subnegotiation is one value byte 255.
                collect("\xff", 1);
                state_ = State::Sub;
            } else if (byte == Se) {
                state_ = State::Data;
                endSubnegotiation();
            } else {
                // An IAC that is neither doubled nor ends the subnegotiation:
                // the server left out its end or forgot to double a value's
                // IAC. The subnegotiation is dropped unfinished, and the byte
                // is read as the command it is, so that a lost end costs one
                // answer and not the rest of the connection.
                sub_.resize(0);
                command(byte, data);
            }
            break;
        }
        }
    }
}

void Rfc2217Codec::command(quint8 byte, QByteArray &data)
{
    switch (byte) {
    case Iac:
        data.append(char(Iac));
        state_ = State::Data;
        break;
    case Will:
    case Wont:
    case Do:
    case Dont:
        // The verb waits in verb_ until its option byte arrives, which may be in a later feed()
        // call.
        verb_ = byte;
        state_ = State::Option;
        break;
    case Sb:
        state_ = State::SubOption;
        break;
    default:
        // NOP, GA, DM, BRK, IP, AO, AYT, EC, EL, EOR, an SE outside a
        // subnegotiation and bytes that are no command mean nothing to a
        // serial line.
        state_ = State::Data;
        break;
    }
}

// WILL and WONT speak of the server's side (him_); DO and DONT speak of the client's side (us_).
// Example: DO BINARY while us_[Binary] is WantYes turns it to Yes with no reply. DO 24 while No is
// not accepted, so it is answered WONT 24 once.
void Rfc2217Codec::negotiate(quint8 verb, quint8 option)
{
    const bool theirSide = verb == Will || verb == Wont;
    Side &side = theirSide ? him_[option] : us_[option];
    const bool on = verb == Will || verb == Do;
    const quint8 agree = theirSide ? quint8(Do) : quint8(Will);
    const quint8 refuse = theirSide ? quint8(Dont) : quint8(Wont);

    // DO and DONT for COM-PORT-OPTION set the flag directly, so a later DO clears it. A WONT
    // counts as refusal only while the client's own side is not yet Yes.
    if (option == ComPortOption && !theirSide)
        comPortRefused_ = !on;
    else if (option == ComPortOption && !on && us_[option] != Side::Yes)
        comPortRefused_ = true; // WONT to the client's WILL, from a confused server

    if (on) {
        // A repeated DO or WILL for an option already on is not answered; this keeps the two sides
        // from trading agreements forever.
        if (side == Side::Yes)
            return;
        // The server's answer to the client's own offer: taken as agreement without a reply.
        if (side == Side::WantYes) {
            side = Side::Yes;
            return;
        }
        // An unprompted request for an accepted option is agreed once, and the side becomes Yes. A
        // repeat then lands in the silent case above.
        if (accepted(option)) {
            side = Side::Yes;
            replies_.append(char(Iac)).append(char(agree)).append(char(option));
            return;
        }
        // Refused once: a server that asks again gets no second answer.
        bool &refused = theirSide ? refusedHim_[option] : refusedUs_[option];
        if (!refused) {
            refused = true;
            replies_.append(char(Iac)).append(char(refuse)).append(char(option));
        }
        return;
    }
    // An off request is acknowledged only for a side that was on. A side at No or WantYes goes to
    // No silently.
    if (side == Side::Yes)
        replies_.append(char(Iac)).append(char(refuse)).append(char(option));
    side = Side::No;
}

// Keeps value bytes of a COM-PORT-OPTION subnegotiation. Once the total would pass
// MaxSubnegotiation, the whole subnegotiation is freed, and overflow_ keeps later pieces out until
// the next IAC SB. Example: 200 bytes stored plus 100 more is 300 > 256, so nothing is kept.
void Rfc2217Codec::collect(const char *bytes, qsizetype n)
{
    if (!comPortSub_ || overflow_ || n == 0)
        return;
    if (sub_.size() + n > MaxSubnegotiation) {
        overflow_ = true;
        sub_ = QByteArray();
        return;
    }
    sub_.append(bytes, n);
}

void Rfc2217Codec::endSubnegotiation()
{
    // An empty, foreign or overflowed subnegotiation yields no answer.
    if (!comPortSub_ || overflow_ || sub_.isEmpty())
        return;
    const quint8 command = quint8(sub_[0]);
    // Only server commands 100 to 112 become answers; a command numbered as the client's (0 to 12)
    // is dropped. The first byte is the command and the rest is the value. Example: 101 00 00 25
    // 80 becomes Answer{101, 00 00 25 80}.
    if (command >= ServerOffset + Signature && command <= ServerOffset + PurgeData)
        answers_.push_back({command, sub_.sliced(1)});
    sub_.resize(0);
}

QByteArray Rfc2217Codec::takeReplies()
{
    // The queue is handed over and left empty, so each reply is written once.
    return std::exchange(replies_, QByteArray());
}

std::vector<Rfc2217Codec::Answer> Rfc2217Codec::takeAnswers()
{
    return std::exchange(answers_, {});
}

std::optional<QString> Rfc2217Codec::mismatch(const Answer &answer, quint32 baud)
{
    const QByteArray &v = answer.value;
    // mismatch() is public and may be given any Answer; a command below 100 cannot be the
    // server's.
    if (answer.command < ServerOffset)
        return std::nullopt;
    // Called only after a case has checked that the value is one byte long, so v[0] exists.
    const auto byte = [&v] { return quint8(v[0]); };
    switch (answer.command - ServerOffset) {
    case SetBaudRate: {
        if (v.size() != 4)
            return malformed("baud rate", v.size(), 4);
        // Reverses baudValue(). Example: 00 00 12 C0 is 4800, and against 9600 it reads "the baud
        // rate 4800 in place of 9600".
        const quint32 rate = quint32(quint8(v[0])) << 24 | quint32(quint8(v[1])) << 16 |
                             quint32(quint8(v[2])) << 8 | quint32(quint8(v[3]));
        if (rate == baud)
            return std::nullopt;
        return QStringLiteral("the baud rate %1 in place of %2").arg(rate).arg(baud);
    }
    case SetDataSize:
        if (v.size() != 1)
            return malformed("data size", v.size(), 1);
        if (byte() == 8)
            return std::nullopt;
        return QStringLiteral("%1 data bits in place of 8").arg(byte());
    case SetParity:
        if (v.size() != 1)
            return malformed("parity", v.size(), 1);
        if (byte() == 1)
            return std::nullopt;
        return QStringLiteral("parity %1 in place of none").arg(parityName(byte()));
    case SetStopSize:
        if (v.size() != 1)
            return malformed("stop size", v.size(), 1);
        if (byte() == 1)
            return std::nullopt;
        return QStringLiteral("%1 in place of 1").arg(stopBits(byte()));
    case SetControl:
        if (v.size() != 1)
            return malformed("control", v.size(), 1);
        return controlMismatch(byte());
    // Signature, notice, mask, flow-suspend and purge answers say nothing about the settings.
    default:
        return std::nullopt;
    }
}

std::optional<QString> Rfc2217Codec::signatureOf(const Answer &answer)
{
    if (answer.command != ServerOffset + Signature)
        return std::nullopt;
    QString text;
    // Bytes outside 0x20 to 0x7e are skipped, not shown escaped, and the scan stops at
    // MaxSignature characters. A value made only of such bytes leaves the text empty and gives
    // nullopt.
    for (char c : answer.value) {
        if (c >= 0x20 && c <= 0x7e)
            text.append(QLatin1Char(c));
        if (text.size() == MaxSignature)
            break;
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
