// Custom uploaders in the ".sxcu" format (JSON) that self-hosted upload servers publish: how a
// file is sent (method, address, query, headers, body) and how the link is read from the
// answer, in both the older "$name:args$" and the newer "{name:args}" syntax. Reading refuses
// a file that is no uploader with a sentence naming the problem.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http_client.h"
#include "destinations/uploader_syntax.h"

namespace ravo {

enum class UploaderBody { none, multipart_form_data, form_url_encoded, json, xml, binary };

using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct CustomUploader {
  std::string name;              // the file's Name, else the request address's host
  std::string destination_type;  // as written: "ImageUploader, FileUploader", "None", ...
  std::string method = "POST";   // upper case
  std::string request_url;
  NamedValues parameters;  // the query, in the file's order
  NamedValues headers;
  UploaderBody body = UploaderBody::none;
  NamedValues arguments;  // form fields (or the query of a GET without a body)
  std::string file_form_name;
  std::string data;  // the JSON or XML body's text
  std::string url;   // templates of the answer
  std::string thumbnail_url;
  std::string deletion_url;
  std::string error_message;
  // Older files: numbered expressions that "$regex:n|group$" names, and how the link is found
  // when there is no URL template ("Text", "RedirectionURL", "LocationHeader").
  std::vector<std::string> regex_list;
  std::string response_type = "Text";

  // Whether DestinationType names ImageUploader or FileUploader: such an uploader may become
  // the program's destination.
  bool uploads_files() const;
};

// The upload request's body kind as the format writes it ("MultipartFormData", ...).
std::string body_kind_name(UploaderBody body);

std::expected<CustomUploader, std::string> read_custom_uploader(const std::string& text);

// The request for `file`, whose streamed parts borrow `body`. Fails when the uploader asks a
// question and `answer` is empty, or when the user declines one.
std::expected<http::Request, std::string> build_custom_request(const CustomUploader& uploader,
                                                               const std::filesystem::path& file,
                                                               http::FileBody& body,
                                                               const PromptAnswer& answer);

struct CustomUploadResult {
  std::string link;
  std::string thumbnail_link;
  std::string deletion_link;
};

// Reads the links from the server's answer; a status outside 2xx is an error carrying the
// ErrorMessage template's text when it gives one, else "HTTP <status>".
std::expected<CustomUploadResult, std::string> read_custom_answer(const CustomUploader& uploader,
                                                                  const http::Response& response,
                                                                  const std::string& file_name);

// Sends `file` as the uploader describes. The file goes out streamed, so an
// http::ScopedUploadProgress around the call hears its progress and the thread's cancel token
// stops it.
std::expected<CustomUploadResult, std::string> upload_with_custom_uploader(const CustomUploader& uploader,
                                                                           const std::filesystem::path& file,
                                                                           const http::Client& client,
                                                                           const PromptAnswer& answer);

}  // namespace ravo
