// SPDX-License-Identifier: MIT
#pragma once
// Rfc2217Codec: the telnet side of a network serial port, as an access server
// such as ser2net speaks it (telnet with the COM-PORT-OPTION, 44). Qt Core only:
// no sockets, no timers, no threads; the network line hands it what the server
// sends and writes what it returns.
//
// Principles of operation: the client's first write asks for everything at
// once, without waiting for a reply: the COM-PORT-OPTION, BINARY and
// SUPPRESS-GO-AHEAD both ways (so the line is 8-bit clean), the rate, 8N1,
// no flow control either way, DTR and RTS on, both of the server's buffers
// purged, and the server's signature. The decoder takes the server's bytes in
// pieces of any size, split anywhere, and sorts them into data bytes, answers
// to send back and the server's COM-PORT-OPTION answers and notices; no telnet
// byte is ever delivered as data. It agrees to BINARY, SUPPRESS-GO-AHEAD and
// COM-PORT-OPTION, refuses every other option once, and answers only a change
// of state, so that no negotiation loops. A subnegotiation longer than
// MaxSubnegotiation, or cut short by another command, is dropped. Everything
// from the network is untrusted: the decoder keeps a bounded state whatever it
// is fed, and decodes in time linear in what it is fed.
//
//   openingRequest(rate)   the client's first write
//   baudRequest(rate)      a rate change while the line is open
//   escape(bytes)          data for the server, with IAC doubled
//   feed(bytes, data)      decode the server's bytes, appending its data to `data`
//   takeReplies()          the negotiation answers to write back, in order
//   takeAnswers()          the server's COM-PORT-OPTION answers and notices, in order
//   comPortRefused()       the server refuses the COM-PORT-OPTION
//   mismatch(answer)       how an answer differs from what the opening request asks
//   signatureOf(answer)    the server's signature text

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

class Rfc2217Codec
{
public:
    // Telnet's commands, each after an IAC: 239 to 255, in this order.
    enum Telnet : quint8 {
        Eor = 239,
        Se,
        Nop,
        DataMark,
        Break,
        InterruptProcess,
        AbortOutput,
        AreYouThere,
        EraseCharacter,
        EraseLine,
        GoAhead,
        Sb,
        Will,
        Wont,
        Do,
        Dont,
        Iac,
    };
    // The options the client takes; the server's others are refused.
    enum Option : quint8 {
        Binary = 0,
        SuppressGoAhead = 3,
        ComPortOption = 44,
    };

    // The COM-PORT-OPTION commands as the client sends them, 0 to 12 in this
    // order. The server's answers and notices carry the same command plus
    // ServerOffset.
    enum Command : quint8 {
        Signature = 0,
        SetBaudRate,
        SetDataSize,
        SetParity,
        SetStopSize,
        SetControl,
        NotifyLineState,
        NotifyModemState,
        FlowControlSuspend,
        FlowControlResume,
        SetLineStateMask,
        SetModemStateMask,
        PurgeData,
    };
    static constexpr quint8 ServerOffset = 100;

    // Values of SetControl: the settings, each after the request for its state.
    enum Control : quint8 {
        NoFlowControl = 1,
        XonXoffFlowControl,
        HardwareFlowControl,
        BreakOn = 5,
        BreakOff,
        DtrOn = 8,
        DtrOff,
        RtsOn = 11,
        RtsOff,
        NoInboundFlowControl = 14,
        XonXoffInboundFlowControl,
        HardwareInboundFlowControl,
        DcdFlowControl,
        DtrInboundFlowControl,
        DsrFlowControl,
    };

    // Subnegotiations longer than this (after the option byte) are dropped:
    // more than any answer or signature needs.
    static constexpr qsizetype MaxSubnegotiation = 256;
    static constexpr qsizetype MaxSignature = 128;

    // A COM-PORT-OPTION subnegotiation from the server (command 100..112),
    // its value with doubled IACs made single.
    struct Answer
    {
        quint8 command;
        QByteArray value;
    };

    // A decoder for a connection whose first write was openingRequest().
    Rfc2217Codec();

    static QByteArray openingRequest(quint32 baud = 9600);
    static QByteArray baudRequest(quint32 baud);
    // Asks the server for its signature, which it must answer: a question that
    // tells whether the server still serves the connection.
    static QByteArray signatureRequest();
    static QByteArray escape(QByteArrayView data);

    void feed(QByteArrayView bytes, QByteArray &data);
    QByteArray takeReplies();
    std::vector<Answer> takeAnswers();
    // The server answers the client's WILL COM-PORT-OPTION with DONT, or says
    // WONT COM-PORT-OPTION before any DO: it is a plain telnet server, and the
    // line's settings are whatever it has. A later DO takes it back.
    bool comPortRefused() const { return comPortRefused_; }

    // How `answer` differs from what the opening request asks, as a phrase
    // such as "the baud rate 4800 in place of 9600" or "DTR off in place of
    // on", with `baud` the rate asked for; nullopt when it agrees or is no
    // answer to a setting. Any SetControl answer that names a flow control
    // other than none (either way), DTR off or RTS off is a mismatch, whether
    // or not it answers a request of the client's; other SetControl answers
    // (break, the state queries) are not.
    static std::optional<QString> mismatch(const Answer &answer, quint32 baud = 9600);
    // The text of a Signature answer: its printable ASCII characters, at most
    // MaxSignature of them; nullopt for other answers and for a signature with
    // no printable character (which is the server asking for the client's).
    static std::optional<QString> signatureOf(const Answer &answer);

private:
    enum class State : quint8 {
        Data,
        Iac,       // after IAC
        Option,    // after IAC WILL/WONT/DO/DONT
        SubOption, // after IAC SB
        Sub,       // inside a subnegotiation
        SubIac,    // after IAC inside a subnegotiation
    };
    // One side of an option: off, on, or offered by the client and not yet
    // answered. The client never asks to turn an option off.
    enum class Side : quint8 { No, Yes, WantYes };

    void command(quint8 byte, QByteArray &data);
    void negotiate(quint8 verb, quint8 option);
    void collect(const char *bytes, qsizetype n);
    void endSubnegotiation();

    State state_ = State::Data;
    quint8 verb_ = 0;
    bool comPortSub_ = false; // the subnegotiation is the COM-PORT-OPTION's
    bool overflow_ = false;   // the subnegotiation went past MaxSubnegotiation
    QByteArray sub_;          // the COM-PORT-OPTION subnegotiation so far
    // The client's side (WILL/WONT) and the server's side (DO/DONT) of each
    // option; the options the opening request offers start at WantYes.
    std::array<Side, 256> us_{};
    std::array<Side, 256> him_{};
    std::array<bool, 256> refusedUs_{};  // WONT sent for an option the server asked for
    std::array<bool, 256> refusedHim_{}; // DONT sent for an option the server offered
    bool comPortRefused_ = false;
    QByteArray replies_;
    std::vector<Answer> answers_;
};

// The numbers telnet and RFC 2217 give them, for a reader who counts.
static_assert(Rfc2217Codec::Sb == 250 && Rfc2217Codec::Will == 251 && Rfc2217Codec::Iac == 255);
static_assert(Rfc2217Codec::SetControl == 5 && Rfc2217Codec::PurgeData == 12);
static_assert(Rfc2217Codec::HardwareFlowControl == 3 && Rfc2217Codec::RtsOff == 12 &&
              Rfc2217Codec::DsrFlowControl == 19);
