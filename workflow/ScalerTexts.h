// SPDX-License-Identifier: MIT
// The scaler service commands' own texts: what goes on the wire, the reply tags the unit prints,
// the label captions and the confirmations, kept together: the wire texts must match what the
// unit's firmware parses, byte for byte.
#pragma once

#include <QByteArray>
#include <QString>

namespace ScalerTexts {
// Commands, each written whole.
inline QByteArray versionsCommand()
{
    return QByteArrayLiteral("dg 19 0\r\n");
}
inline QByteArray resetCommand()
{
    return QByteArrayLiteral("dg 13 0\r\n");
}
inline QByteArray adcCommand(int input)
{
    return "dg 14 " + QByteArray::number(input) + "\r\n";
}
inline QByteArray powerOffCommand()
{
    return QByteArrayLiteral("POFF\r\nPF\r\n");
}
inline QByteArray powerOnCommand()
{
    return QByteArrayLiteral("PON\r\nPN\r\n");
}

// Replies follow the unit's "[n-1]" tag of the input.
inline QByteArray versionReply()
{
    return QByteArrayLiteral("]Ver:");
}
inline QByteArray resetReply()
{
    return QByteArrayLiteral("]Scaler Done");
}
inline QByteArray adcReply()
{
    return QByteArrayLiteral("]Adc Auto OK");
}

// Label captions.
inline QString unknown()
{
    return QStringLiteral("Unknown");
}
inline QString ok()
{
    return QStringLiteral("OK");
}
inline QString fail()
{
    return QStringLiteral("FAIL");
}
inline QString resetting()
{
    return QStringLiteral("Resetting...");
}
inline QString updating()
{
    return QStringLiteral("Updating...");
}

// Confirmations; "port" and the number are written together ("port1"), and the exact text is kept.
inline QString confirmationTail()
{
    return QStringLiteral("?\r\nYes to continue, No to cancel.");
}
inline QString adcConfirmation(int input)
{
    return QStringLiteral("VGA signal which includes white and black content has been connected VGA port")
           + QString::number(input) + confirmationTail();
}
inline QString updateConfirmation(int input)
{
    return QStringLiteral("The USB disc with F/W file [SCALER.bin] has been inserted into USB port")
           + QString::number(input) + confirmationTail();
}
} // namespace ScalerTexts
