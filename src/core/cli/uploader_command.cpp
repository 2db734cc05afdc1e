#include "cli/uploader_command.h"

#include "destinations/uploader_choice.h"
#include "destinations/uploader_store.h"

namespace ravo {

int run_uploader_command(const cli::Invocation& request, std::ostream& out, std::ostream& err) {
  const UploaderStore store = UploaderStore::in_program_dir();
  switch (request.uploader) {
    case cli::UploaderStep::list:
      for (const CustomUploader& uploader : store.list()) {
        out << uploader.name << '\t' << uploader.destination_type << '\t' << uploader.request_url << '\n';
      }
      return 0;
    case cli::UploaderStep::add: {
      auto added = add_uploader_file(store, request.files.front(), true);
      if (!added) {
        err << "ravo: " << added.error() << '\n';
        return cli::kExitFailure;
      }
      out << added->name << '\n';
      return 0;
    }
    case cli::UploaderStep::remove: {
      if (auto removed = remove_uploader(store, request.uploader_name); !removed) {
        err << "ravo: " << removed.error() << '\n';
        return cli::kExitFailure;
      }
      return 0;
    }
  }
  return cli::kExitFailure;
}

}  // namespace ravo
