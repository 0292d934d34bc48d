// Message boxes every window uses: the error box, the Yes/No question and the
// plain message. Each has a hook so that tests record instead of blocking.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace zor::app {

using TErrorSink = std::function<void(const QString& caption, const QString& text)>;
// Replaces the error box (an empty sink restores it).
void SetErrorSink(TErrorSink sink);
// Beeps, then shows a modal message box with the error icon, owned by the
// active window of the application.
void ShowError(const QString& caption, const QString& text);

// Answers a Yes/No question: true for Yes.
using TQuestionHook = std::function<bool(const QString& caption, const QString& text)>;
// Replaces the question box (an empty hook restores it).
void SetQuestionHook(TQuestionHook hook);
// A modal box with the question icon and the buttons Yes and No.
bool AskYesNo(const QString& caption, const QString& text);

using TMessageHook = std::function<void(const QString& text)>;
// Replaces the plain message box (an empty hook restores it).
void SetMessageHook(TMessageHook hook);
// A modal box with the text and an OK button, captioned with the application
// title.
void ShowMessage(const QString& text);

// The parent of the boxes: the active modal window, else the active window,
// else none (a top-level box).
QWidget* DialogOwner();

}  // namespace zor::app
