// SPDX-License-Identifier: MIT
// Feeds the telnet decoder of a network serial port arbitrary server bytes, in
// pieces of arbitrary sizes. The input's first byte chooses the pieces; the
// rest is what the server sends.
//
// It aborts when the decoder breaks a promise: the bytes fed in pieces decode
// otherwise than fed at once; the data or the answers differ from a plain
// reading of the bytes one at a time; an answer is no server answer or is
// longer than a subnegotiation may be; a reply is no negotiation, more replies
// go out than the server negotiated, or an option is refused twice.

#include "fuzz/fuzz_check.h"
#include "network/rfc2217_codec.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Codec = Rfc2217Codec;

struct Decoded
{
    QByteArray data;
    QByteArray replies;
    std::vector<QByteArray> answers; // each the command byte, then the value
    bool refused = false;

    bool operator==(const Decoded &) const = default;
};

// Decodes `bytes` in pieces whose sizes come from `seed`; seed 0 feeds them at once.
UNTRACED Decoded decode(QByteArrayView bytes, uint8_t seed)
{
    Codec codec;
    Decoded out;
    uint32_t state = seed * 2654435761u + 1;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype n = bytes.size() - at;
        if (seed != 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Mostly small pieces, now and then one of up to 256 bytes.
            const uint32_t limit = 2u << ((state >> 29) & 7u);
            n = std::min<qsizetype>(n, 1 + qsizetype(state % limit));
        }
        codec.feed(bytes.sliced(at, n), out.data);
        at += n;
        out.replies += codec.takeReplies();
        for (const Codec::Answer &a : codec.takeAnswers())
            out.answers.push_back(char(a.command) + a.value);
    }
    out.refused = codec.comPortRefused();
    return out;
}

// The bytes read one at a time, as the decoder promises to read them: data,
// the COM-PORT-OPTION answers, and how many negotiations the server sent.
struct Reference
{
    enum class State { Data, Iac, Option, SubOption, Sub, SubIac };

    UNTRACED void read(uint8_t c)
    {
        switch (state) {
        case State::Data:
            if (c == Codec::Iac)
                state = State::Iac;
            else
                data.append(char(c));
            break;
        case State::Iac:
            command(c);
            break;
        case State::Option:
            ++negotiations;
            state = State::Data;
            break;
        case State::SubOption:
            comPort = c == Codec::ComPortOption;
            sub.clear();
            tooLong = false;
            state = State::Sub;
            break;
        case State::Sub:
            if (c == Codec::Iac)
                state = State::SubIac;
            else
                add(c);
            break;
        case State::SubIac:
            if (c == Codec::Iac) {
                add(c);
                state = State::Sub;
            } else if (c == Codec::Se) {
                if (comPort && !tooLong && !sub.isEmpty() && uint8_t(sub[0]) >= 100 &&
                    uint8_t(sub[0]) <= 112)
                    answers.push_back(sub);
                state = State::Data;
            } else {
                command(c);
            }
            break;
        }
    }

    UNTRACED void command(uint8_t c)
    {
        state = State::Data;
        if (c == Codec::Iac)
            data.append(char(c));
        else if (c >= Codec::Will)
            state = State::Option;
        else if (c == Codec::Sb)
            state = State::SubOption;
    }

    UNTRACED void add(uint8_t c)
    {
        if (!comPort || tooLong)
            return;
        if (sub.size() == Codec::MaxSubnegotiation)
            tooLong = true;
        else
            sub.append(char(c));
    }

    State state = State::Data;
    bool comPort = false;
    bool tooLong = false;
    QByteArray sub;
    QByteArray data;
    std::vector<QByteArray> answers;
    qsizetype negotiations = 0;
};

UNTRACED void checkReplies(const QByteArray &replies, qsizetype negotiations)
{
    CHECK(replies.size() % 3 == 0);
    CHECK(replies.size() / 3 <= negotiations);
    std::array<bool, 512> refused{}; // WONT and DONT of each option
    for (qsizetype i = 0; i < replies.size(); i += 3) {
        const auto verb = uint8_t(replies[i + 1]);
        const auto option = uint8_t(replies[i + 2]);
        CHECK(uint8_t(replies[i]) == Codec::Iac && verb >= Codec::Will);
        const bool taken = option == Codec::Binary || option == Codec::SuppressGoAhead ||
                           option == Codec::ComPortOption;
        if (taken || verb == Codec::Will || verb == Codec::Do)
            continue;
        bool &seen = refused[size_t(verb == Codec::Dont) * 256 + option];
        CHECK(!seen);
        seen = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t seed = data[0];
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const Decoded whole = decode(bytes, 0);
    CHECK(decode(bytes, seed == 0 ? 1 : seed) == whole);

    Reference reference;
    for (char c : bytes)
        reference.read(uint8_t(c));
    CHECK(whole.data == reference.data);
    CHECK(whole.answers == reference.answers);
    for (const QByteArray &a : whole.answers)
        CHECK(a.size() <= Codec::MaxSubnegotiation);
    checkReplies(whole.replies, reference.negotiations);
    return 0;
}
