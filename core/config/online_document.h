#pragma once

// The online configuration document: a page of one of two online-document services whose text
// holds lines "name：【value】". The publisher edits it to change the download without a new
// build of the program.

#include <string>
#include <string_view>
#include <vector>

#include "core/config/remote_config.h"
#include "core/config/settings.h"
#include "core/text/text.h"

namespace corvane {

// The value of the first field `name` in `text`: between name + "：【" and the next "】".
Text ReadDocumentField(std::string_view text, std::string_view name);

// The ten fields of a document's text (GBK), with their post-processing ("&amp;" → "&" for
// most fields, every "。" → CR LF in the notice). Missing fields are empty.
RemoteConfig ReadRemoteConfig(std::string_view text);

// The backup sources of a document's text (GBK): numbers 2 to 4, each read with the field rule
// above, so "网盘名称2：【" never stands for the first source's "网盘名称：【".
std::vector<BackupSource> ReadBackupSources(std::string_view text);

// Fetches the document `documentId` from the Tencent service (setting docs.tencent, path
// "/dop-api/opendoc?normal=1&id=" + id) or the Shimo service (docs.shimo, "/docs/" + id) with
// a plain GET and reads its fields. A failed fetch gives empty fields. A reply that arrived but
// could not be read (larger than the document's limit once decoded, as a compression bomb is)
// gives empty fields too, and the reason (UTF-8) in `problem` when given.
RemoteConfig FetchTencentDocument(const Settings& settings, const Text& documentId,
                                  std::string* problem = nullptr);
RemoteConfig FetchShimoDocument(const Settings& settings, const Text& documentId,
                                std::string* problem = nullptr);

}  // namespace corvane
