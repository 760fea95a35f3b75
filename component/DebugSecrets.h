// Secrets a debug log must never show, whoever wrote them into a line: a server may echo the
// password in its replies. Every line is checked before it is written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Shorter secrets are left alone: masking every "a" or "12" would make the log unreadable
// and hide nothing.
inline constexpr size_t kMinMaskedSecret = 4;

// What an object with secrets gives the log writer. Mask runs on the thread that registered
// it, while a line is being written, and must not write debug lines itself.
class DebugSecretMasker {
  public:
    virtual void MaskDebugSecrets(std::string& line) = 0;

  protected:
    ~DebugSecretMasker() = default;
};

// Lines written on this thread pass through the masker until it is taken off again.
void RegisterDebugMasker(DebugSecretMasker* masker);
void UnregisterDebugMasker(DebugSecretMasker* masker);
// Runs the maskers registered on this thread over the line.
void ApplyDebugMaskers(std::string& line);

// Each occurrence of a secret of kMinMaskedSecret or more bytes becomes "***". When the line was
// cut, a tail of that many bytes or more that begins a secret goes too.
void MaskSecretsInLine(std::string& line, std::initializer_list<std::string_view> secrets,
                       bool cut);
