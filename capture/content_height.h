// Reading the page's height and the numbers that evaluations answer.
#pragma once

#include <string>

// The document's scroll height: the content's, or the view's when the content is shorter.
extern const char* const kScrollHeightExpression;

// The number an evaluation answered: an int as is, a double truncated, else 0.
int AnswerNumber(const std::string& text);
