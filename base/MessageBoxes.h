// SPDX-License-Identifier: MIT
// MessageBoxes: the seam for the operator's modal boxes. The window shows real boxes without
// blocking the event loop; the command line prints; tests answer them. Every box reports its
// end through a callback, so nothing waits inside a nested loop.
#pragma once

#include <QString>

#include <functional>

class MessageBoxes
{
public:
    virtual ~MessageBoxes();

    // An information box with a single OK button; `closed` runs once the operator closed it.
    virtual void information(const QString &text, std::function<void()> closed = {}) = 0;
    // An error box titled "Error" with a single OK button.
    virtual void error(const QString &text, std::function<void()> closed = {}) = 0;
    // A Yes/No question; `answered` gets true only for Yes (No or closing the box give false).
    virtual void confirm(const QString &text, std::function<void(bool yes)> answered) = 0;
};
