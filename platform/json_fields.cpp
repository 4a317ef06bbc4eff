/*
 * Checked readers of rapidjson members: each reader returns false unless the member exists with
 * the expected type and form, leaving out untouched. oneLine is the writing side, making text that
 * readText with TextKind::Line accepts back.
 */
#include "platform/json_fields.h"

#include <cstddef>
#include <set>
#include <string>

namespace tervalo::json_fields {

bool uniqueObject(const Value& v) {
    if (!v.IsObject()) return false;
    std::set<std::string> names;
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
        if (!names.emplace(it->name.GetString(), it->name.GetStringLength()).second) return false;
    return true;
}

const Value* member(const Value& object, const char* name) {
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool readText(const Value& object, const char* name, QString& out, qsizetype maxBytes, TextKind kind) {
    const Value* v = member(object, name);
    if (v == nullptr || !v->IsString() || v->GetStringLength() > std::size_t(maxBytes)) return false;
    const char* s = v->GetString();
    const std::size_t length = v->GetStringLength();
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Line refuses every byte below 0x20 (tab and newline included) and 0x7F; Name refuses
        // only NUL. Bytes of 0x80 and up pass, so multibyte UTF-8 is kept.
        if (kind == TextKind::Line ? c < 0x20 || c == 0x7F : c == 0) return false;
    }
    out = QString::fromUtf8(s, qsizetype(length));
    return true;
}

bool readUint64(const Value& object, const char* name, std::uint64_t& out) {
    const Value* v = member(object, name);
    if (v == nullptr || !v->IsUint64()) return false;
    out = v->GetUint64();
    return true;
}

bool readBool(const Value& object, const char* name, bool& out) {
    const Value* v = member(object, name);
    if (v == nullptr || !v->IsBool()) return false;
    out = v->GetBool();
    return true;
}

QByteArray oneLine(const QString& text, qsizetype maxBytes) {
    QByteArray utf8 = text.toUtf8();
    for (char& c : utf8)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (utf8.size() > maxBytes) {
        qsizetype cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        utf8.truncate(cut);
    }
    return utf8;
}

}  // namespace tervalo::json_fields
