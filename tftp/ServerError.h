// SPDX-License-Identifier: MIT
// ServerError: why the TFTP server could not start, as a value. text() is what the window
// shows and the command line prints: what failed and what to do about it.
#pragma once

#include <QString>

namespace tftp {

struct ServerError
{
    enum class Kind {
        NoDirectory, // the folder to serve is missing
        PortInUse,   // another socket holds the port
        PortAccess,  // the port needs privileges the program lacks
        BindFailed,  // anything else the system refused
    };

    Kind kind = Kind::BindFailed;
    quint16 port = 0;
    QString detail; // the folder, or the system's own words

    QString text() const;
};

} // namespace tftp
