/*
 * Shows the application's modal boxes, or passes their texts to a callback instead. Each of the
 * three hooks sits in a function-local static that its setter overwrites and its box function
 * tests on every call, so a change takes effect from the next box on. A box blocks its caller in a
 * nested event loop until it is closed; with a hook set, the caller goes on as soon as the hook
 * returns.
 */
#include "app/services.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace zor::app {

namespace {

TErrorSink& ErrorSink() {
  static TErrorSink sink;
  return sink;
}
TQuestionHook& QuestionHook() {
  static TQuestionHook hook;
  return hook;
}
TMessageHook& MessageHook() {
  static TMessageHook hook;
  return hook;
}

}  // namespace

QWidget* DialogOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

void SetErrorSink(TErrorSink sink) {
  ErrorSink() = std::move(sink);
}

void ShowError(const QString& caption, const QString& text) {
  // The beep sounds with a sink set too.
  QApplication::beep();
  if (ErrorSink()) {
    ErrorSink()(caption, text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, DialogOwner());
  box.exec();
}

void SetQuestionHook(TQuestionHook hook) {
  QuestionHook() = std::move(hook);
}

bool AskYesNo(const QString& caption, const QString& text) {
  if (QuestionHook()) return QuestionHook()(caption, text);
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                  DialogOwner());
  // Enter answers Yes; Escape answers No.
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

void SetMessageHook(TMessageHook hook) {
  MessageHook() = std::move(hook);
}

void ShowMessage(const QString& text) {
  if (MessageHook()) {
    MessageHook()(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok, DialogOwner());
  box.exec();
}

}  // namespace zor::app
