#include "Model/AppError.h"

#include <cstdio>

void printConsoleLine(std::string line)
{
    // One line, whatever the diagnostic holds, so log readers can count failures by lines.
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void printFailureLine(std::string_view operation, std::string_view diagnostic)
{
    std::string line = "Rimshade: ";
    line.append(operation).append(" failed — ").append(diagnostic);
    printConsoleLine(std::move(line));
}
