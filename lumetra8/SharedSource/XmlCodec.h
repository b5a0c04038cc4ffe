#pragma once
// Settings files at the byte level: they are decoded by the encoding their declaration names (a UTF-8
// file is never read as Windows-1252) and written in Windows-1252, where a character the code page
// cannot hold becomes a numeric character reference.

#include <optional>
#include <string>
#include <string_view>

namespace lumetra8 {

// The file's text as UTF-8, or nothing (with `error` set) for an encoding the program cannot read.
// Understands byte-order marks (UTF-8, UTF-16) and the declared encodings UTF-8, Windows-1252 and its
// aliases, ISO-8859-1 and US-ASCII; no declaration means UTF-8.
std::optional<std::string> DecodeXmlFileBytes(std::string_view bytes, std::string* error = nullptr);

// The encoding name of the file's XML declaration, or empty when there is none.
std::string DeclaredXmlEncoding(std::string_view bytes);

// Serialised XML in UTF-8 to Windows-1252: characters outside the code page become "&#N;". The
// caller makes sure such characters only occur where references are allowed (text and attribute values).
std::string EncodeXmlForWin1252(std::string_view utf8);

// Settings files hold elements whose names begin with a digit (the numbered steps of the measurement
// delays, "Steps\1\delay"), which XML parsers refuse. In memory such names carry a private-use mark
// in front; it is added to the names of a file's text before parsing and taken out of the text
// written, so the files keep their names.
std::string MarkNumericTagNames(std::string_view xmlText);
std::string UnmarkNumericTagNames(std::string_view xmlText);

// An element name as the document holds it: characters that cannot stand in an XML name become "_",
// and a name that cannot begin as it does gets the mark above.
std::string ElementNameOf(std::string_view pathElement);

}  // namespace lumetra8
