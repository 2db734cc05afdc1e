#include "destinations/custom_uploader.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "api/encoding.h"
#include "api/file_kinds.h"
#include "text/plain_text.h"

namespace ravo {
namespace {

using Json = nlohmann::ordered_json;

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A string field; numbers and booleans are taken as their JSON text, as hand-written files
// sometimes hold them.
std::expected<std::string, std::string> text_field(const Json& root, const char* key) {
  if (!root.contains(key) || root[key].is_null()) return std::string();
  const Json& value = root[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::unexpected(std::string("The uploader's ") + key + " must be text");
}

std::expected<NamedValues, std::string> named_values(const Json& root, const char* key) {
  NamedValues values;
  if (!root.contains(key) || root[key].is_null()) return values;
  const Json& object = root[key];
  if (!object.is_object())
    return std::unexpected(std::string("The uploader's ") + key + " must be a JSON object");
  for (const auto& [name, value] : object.items()) {
    if (value.is_string()) {
      values.emplace_back(name, value.get<std::string>());
    } else if (value.is_number() || value.is_boolean()) {
      values.emplace_back(name, value.dump());
    } else if (value.is_null()) {
      values.emplace_back(name, "");
    } else {
      return std::unexpected(std::string("The uploader's ") + key + " value \"" + name + "\" must be text");
    }
  }
  return values;
}

std::optional<UploaderBody> body_kind(const std::string& name) {
  static const std::pair<const char*, UploaderBody> kinds[] = {
      {"None", UploaderBody::none},
      {"MultipartFormData", UploaderBody::multipart_form_data},
      {"FormURLEncoded", UploaderBody::form_url_encoded},
      {"JSON", UploaderBody::json},
      {"XML", UploaderBody::xml},
      {"Binary", UploaderBody::binary},
  };
  for (const auto& [text, kind] : kinds) {
    if (lower(text) == lower(name)) return kind;
  }
  return std::nullopt;
}

// The host of an http(s) address: "example.com" of "https://user@example.com:8080/up".
std::string host_of(const std::string& url) {
  std::string rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.starts_with("[")) rest = rest.substr(0, rest.find(':'));
  return rest;
}

bool has_header(const NamedValues& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return lower(header.first) == lower(name); });
}

std::string json_escaped(const std::string& value) {
  const std::string quoted = Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string xml_escaped(const std::string& value) { return plain_text::markup_escaped(value); }

using Expanded = std::expected<NamedValues, std::string>;

Expanded expand_all(const NamedValues& values, const uploader_syntax::Context& context) {
  NamedValues out;
  for (const auto& [name, value] : values) {
    auto expanded = uploader_syntax::expand(value, context);
    if (!expanded) return std::unexpected(expanded.error());
    out.emplace_back(name, std::move(*expanded));
  }
  return out;
}

std::string url_encoded(const NamedValues& values) {
  std::string out;
  for (const auto& [name, value] : values) {
    if (!out.empty()) out += '&';
    out += encoding::percent_encode(name) + "=" + encoding::percent_encode(value);
  }
  return out;
}

bool is_http_address(const std::string& url) {
  const std::string start = lower(url.substr(0, 8));
  return start.starts_with("http://") || start.starts_with("https://");
}

}  // namespace

bool CustomUploader::uploads_files() const {
  const std::string types = lower(destination_type);
  return types.find("imageuploader") != std::string::npos || types.find("fileuploader") != std::string::npos;
}

std::string body_kind_name(UploaderBody body) {
  switch (body) {
    case UploaderBody::none:
      return "None";
    case UploaderBody::multipart_form_data:
      return "MultipartFormData";
    case UploaderBody::form_url_encoded:
      return "FormURLEncoded";
    case UploaderBody::json:
      return "JSON";
    case UploaderBody::xml:
      return "XML";
    case UploaderBody::binary:
      return "Binary";
  }
  return "None";
}

std::expected<CustomUploader, std::string> read_custom_uploader(const std::string& text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& error) {
    return std::unexpected(std::string("Not a custom uploader: the file is not valid JSON (") + error.what() +
                           ")");
  }
  if (!root.is_object()) return std::unexpected("Not a custom uploader: the file is not a JSON object");

  CustomUploader uploader;
  // Every text field at once, so that the first bad one is named.
  const std::pair<const char*, std::string*> texts[] = {
      {"Name", &uploader.name},
      {"RequestURL", &uploader.request_url},
      {"FileFormName", &uploader.file_form_name},
      {"Data", &uploader.data},
      {"URL", &uploader.url},
      {"ThumbnailURL", &uploader.thumbnail_url},
      {"DeletionURL", &uploader.deletion_url},
      {"ErrorMessage", &uploader.error_message},
  };
  for (const auto& [key, target] : texts) {
    auto value = text_field(root, key);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  uploader.name = trimmed(uploader.name);
  uploader.request_url = trimmed(uploader.request_url);
  if (uploader.request_url.empty()) return std::unexpected("Not a custom uploader: it has no RequestURL");
  if (!is_http_address(uploader.request_url)) {
    return std::unexpected("The uploader's RequestURL is not an http:// or https:// address: " +
                           uploader.request_url);
  }

  if (root.contains("DestinationType")) {
    const Json& types = root["DestinationType"];
    if (types.is_string()) {
      uploader.destination_type = types.get<std::string>();
    } else if (types.is_array()) {
      for (const Json& type : types) {
        if (!type.is_string()) return std::unexpected("The uploader's DestinationType must be text");
        if (!uploader.destination_type.empty()) uploader.destination_type += ", ";
        uploader.destination_type += type.get<std::string>();
      }
    } else if (!types.is_null()) {
      return std::unexpected("The uploader's DestinationType must be text");
    }
  }

  // Newer files say RequestMethod, older ones RequestType.
  auto method = text_field(root, root.contains("RequestMethod") ? "RequestMethod" : "RequestType");
  if (!method) return std::unexpected(method.error());
  uploader.method = method->empty() ? "POST" : upper(trimmed(*method));
  static const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  if (std::none_of(std::begin(kMethods), std::end(kMethods),
                   [&](const char* m) { return uploader.method == m; })) {
    return std::unexpected("The uploader's request method \"" + *method +
                           "\" is none of GET, POST, PUT, PATCH and DELETE");
  }

  for (const auto& [key, target] :
       {std::pair{"Parameters", &uploader.parameters}, std::pair{"Headers", &uploader.headers},
        std::pair{"Arguments", &uploader.arguments}}) {
    auto values = named_values(root, key);
    if (!values) return std::unexpected(values.error());
    *target = std::move(*values);
  }

  if (root.contains("Body") && !root["Body"].is_null()) {
    auto name = text_field(root, "Body");
    if (!name) return std::unexpected(name.error());
    const auto kind = body_kind(*name);
    if (!kind) {
      return std::unexpected("The uploader's Body \"" + *name +
                             "\" is none of None, MultipartFormData, FormURLEncoded, JSON, XML and Binary");
    }
    uploader.body = *kind;
  } else if (!uploader.file_form_name.empty()) {
    // Files from before Body existed: a file form name means a form with the file in it, and
    // arguments without one go as a form (or, for a GET, in the query).
    uploader.body = UploaderBody::multipart_form_data;
  } else if (!uploader.arguments.empty() && uploader.method != "GET") {
    uploader.body = UploaderBody::form_url_encoded;
  }
  if (uploader.body == UploaderBody::multipart_form_data && uploader.file_form_name.empty()) {
    return std::unexpected("The uploader's Body is MultipartFormData but it has no FileFormName");
  }
  if (uploader.body != UploaderBody::none && uploader.method == "GET") {
    return std::unexpected("The uploader sends a " + body_kind_name(uploader.body) +
                           " body with GET, which has none");
  }

  if (root.contains("RegexList")) {
    const Json& list = root["RegexList"];
    if (!list.is_array() && !list.is_null())
      return std::unexpected("The uploader's RegexList must be a list of text");
    for (const Json& pattern : list.is_array() ? list : Json::array()) {
      if (!pattern.is_string()) return std::unexpected("The uploader's RegexList must be a list of text");
      uploader.regex_list.push_back(pattern.get<std::string>());
    }
  }
  if (auto type = text_field(root, "ResponseType"); !type) {
    return std::unexpected(type.error());
  } else if (!type->empty()) {
    static const char* kTypes[] = {"Text", "RedirectionURL", "LocationHeader"};
    const auto* known = std::find_if(std::begin(kTypes), std::end(kTypes),
                                     [&](const char* t) { return lower(t) == lower(*type); });
    if (known == std::end(kTypes)) {
      return std::unexpected("The uploader's ResponseType \"" + *type +
                             "\" is none of Text, RedirectionURL and LocationHeader");
    }
    uploader.response_type = *known;
  }

  if (uploader.name.empty()) uploader.name = host_of(uploader.request_url);
  if (uploader.name.empty())
    return std::unexpected("The uploader has no Name and its RequestURL names no host");
  return uploader;
}

std::expected<http::Request, std::string> build_custom_request(const CustomUploader& uploader,
                                                               const std::filesystem::path& file,
                                                               http::FileBody& body,
                                                               const PromptAnswer& answer) {
  uploader_syntax::Context context{.file_name = file.filename().string(),
                                   .response = nullptr,
                                   .regex_list = &uploader.regex_list,
                                   .answer = &answer,
                                   .escape = {}};
  // A value put into the address is one path segment or query value, whatever it holds.
  context.escape = [](const std::string& value) { return encoding::percent_encode(value); };
  auto url = uploader_syntax::expand(uploader.request_url, context);
  context.escape = {};
  if (!url) return std::unexpected(url.error());
  auto parameters = expand_all(uploader.parameters, context);
  if (!parameters) return std::unexpected(parameters.error());
  auto headers = expand_all(uploader.headers, context);
  if (!headers) return std::unexpected(headers.error());
  auto arguments = expand_all(uploader.arguments, context);
  if (!arguments) return std::unexpected(arguments.error());

  if (uploader.body == UploaderBody::none && uploader.method == "GET") {
    parameters->insert(parameters->end(), arguments->begin(), arguments->end());
  }
  http::Request request{.method = uploader.method,
                        .url = *url,
                        .headers = {},
                        .body = http::NoBody{},
                        .follow_redirects = true};
  if (!parameters->empty()) {
    const auto fragment = request.url.find('#');
    std::string tail = fragment == std::string::npos ? std::string() : request.url.substr(fragment);
    request.url.resize(std::min(request.url.size(), fragment));
    request.url += (request.url.find('?') == std::string::npos ? "?" : "&") + url_encoded(*parameters) + tail;
  }
  const auto content_type = [&](const std::string& type) {
    if (!has_header(*headers, "Content-Type")) request.headers.emplace_back("Content-Type", type);
  };
  switch (uploader.body) {
    case UploaderBody::none:
      break;
    case UploaderBody::multipart_form_data: {
      http::FormBody form;
      for (auto& [name, value] : *arguments) form.fields.push_back({name, value});
      form.file = http::FormFile{.name = uploader.file_form_name,
                                 .filename = file.filename().string(),
                                 .content_type = detect_mime_type(file),
                                 .file = &body};
      request.body = std::move(form);
      break;
    }
    case UploaderBody::binary:
      content_type(detect_mime_type(file));
      request.body = &body;
      break;
    case UploaderBody::form_url_encoded:
      content_type("application/x-www-form-urlencoded");
      request.body = http::BytesBody{url_encoded(*arguments)};
      break;
    case UploaderBody::json:
    case UploaderBody::xml: {
      const bool json = uploader.body == UploaderBody::json;
      context.escape = json ? json_escaped : xml_escaped;
      auto data = uploader_syntax::expand(uploader.data, context);
      if (!data) return std::unexpected(data.error());
      content_type(json ? "application/json" : "application/xml");
      request.body = http::BytesBody{std::move(*data)};
      break;
    }
  }
  request.headers.insert(request.headers.end(), headers->begin(), headers->end());
  return request;
}

std::expected<CustomUploadResult, std::string> read_custom_answer(const CustomUploader& uploader,
                                                                  const http::Response& response,
                                                                  const std::string& file_name) {
  // No question can be asked about an answer: nothing below asks one.
  const uploader_syntax::Context context{.file_name = file_name,
                                         .response = &response,
                                         .regex_list = &uploader.regex_list,
                                         .answer = nullptr,
                                         .escape = {}};
  const auto text_of = [&](const std::string& pattern) {
    auto value = uploader_syntax::expand(pattern, context);
    return value ? trimmed(*value) : std::string();
  };
  if (response.status < 200 || response.status > 299) {
    const std::string message =
        uploader.error_message.empty() ? std::string() : text_of(uploader.error_message);
    return std::unexpected(message.empty() ? "HTTP " + std::to_string(response.status) : message);
  }
  CustomUploadResult result;
  if (!uploader.url.empty()) {
    result.link = text_of(uploader.url);
  } else if (uploader.response_type == "RedirectionURL") {
    result.link = response.url;
  } else if (uploader.response_type == "LocationHeader") {
    result.link = text_of("{header:Location}");
  } else {
    result.link = trimmed(response.body);
  }
  if (result.link.empty()) {
    return std::unexpected("The uploader's answer holds no link" +
                           (uploader.url.empty() ? std::string() : " (URL \"" + uploader.url + "\")"));
  }
  result.thumbnail_link = text_of(uploader.thumbnail_url);
  result.deletion_link = text_of(uploader.deletion_url);
  return result;
}

std::expected<CustomUploadResult, std::string> upload_with_custom_uploader(const CustomUploader& uploader,
                                                                           const std::filesystem::path& file,
                                                                           const http::Client& client,
                                                                           const PromptAnswer& answer) {
  if (!uploader.uploads_files() && uploader.body != UploaderBody::multipart_form_data &&
      uploader.body != UploaderBody::binary) {
    return std::unexpected("The uploader " + uploader.name + " does not upload files");
  }
  auto body = http::FileBody::open(file);
  if (!body) return std::unexpected(body.error());
  auto request = build_custom_request(uploader, file, *body, answer);
  if (!request) return std::unexpected(request.error());
  auto response = client.send(*request);
  if (!response) {
    // Query parameters often carry the service's key: the message names the address without them.
    std::string message = response.error().message;
    const std::string& url = request->url;
    if (const auto query = url.find('?'); query != std::string::npos) {
      for (std::size_t at; (at = message.find(url)) != std::string::npos;) {
        message.replace(at, url.size(), url.substr(0, query));
      }
    }
    return std::unexpected(message);
  }
  return read_custom_answer(uploader, *response, file.filename().string());
}

}  // namespace ravo
