// For as long as it lives, every message box is recorded (text and style) and answered
// with OK instead of shown; the hook in place before is put back at the end.
#pragma once

#include "pctool/platform/message_box.h"

#include <string>
#include <vector>

namespace consoletest {

class RecordedBoxes {
public:
    RecordedBoxes()
        : previous_(SetMessageBoxHook([this](const QString& text, MessageBoxStyle style) {
              messages.push_back(text.toStdString());
              styles.push_back(style);
              return MessageBoxAnswer::Ok;
          })) {}
    ~RecordedBoxes() { SetMessageBoxHook(previous_); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    std::vector<std::string> messages;
    std::vector<MessageBoxStyle> styles;

private:
    MessageBoxHook previous_;
};

} // namespace consoletest
