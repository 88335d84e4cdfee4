#pragma once
// The failure value of the application side. what() is the error's diagnostic text (what the
// console line prints after the dash); description() is the user-facing text a failed run leaves
// on its track, empty when the error has none.
#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& diagnostic, QString description = {})
        : std::runtime_error(diagnostic), description_(std::move(description)) {}
    const QString& description() const { return description_; }

private:
    QString description_;
};

// Prints one line on standard output, flushed (line breaks inside become spaces).
void printConsoleLine(std::string line);

// Prints "Rimshade: <operation> failed — <diagnostic>" as one line on standard output.
void printFailureLine(std::string_view operation, std::string_view diagnostic);
