#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include <QByteArray>
#include <QString>

namespace tervalo::json_fields {

// The checked readers of the JSON documents this program keeps beside its archives (an archive's
// manifest, the folder's state file). Those files may come from anyone who can write the folder:
// nothing in them is trusted, each reader says whether the member is there and has its form.

using Value = rapidjson::Value;

// An object whose member names are all different: a duplicate could say two things at once.
bool uniqueObject(const Value& v);

// The member name of object, or null.
const Value* member(const Value& object, const char* name);

// Text of at most maxBytes of UTF-8: a line (no control character at all) or a name (no NUL, which
// no identifier of the server holds).
enum class TextKind { Line, Name };
bool readText(const Value& object, const char* name, QString& out, qsizetype maxBytes,
              TextKind kind = TextKind::Line);

bool readUint64(const Value& object, const char* name, std::uint64_t& out);

// What the writers of those files put in a text member: one line of at most maxBytes of UTF-8,
// control characters made blanks and a longer text cut at a character's start, so that what is
// written always reads back (readText, TextKind::Line).
QByteArray oneLine(const QString& text, qsizetype maxBytes);
bool readBool(const Value& object, const char* name, bool& out);

}  // namespace tervalo::json_fields
