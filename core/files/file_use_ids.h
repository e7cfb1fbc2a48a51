#pragma once

// The name of every use of the door, one each: a use's row (file_uses.h) is the table's entry at
// its id, so a purpose has one row and no row stands outside the table's checks.

#include <cstdint>

namespace korvel::files {

// What a folder is opened for.
enum class FolderUseId : std::uint8_t {
  node,
  node_held,
  file_manager_actions,
  file_manager_actions_made,
  data,
  service_state,
  machine_service_state,
  log,
  clipboard,
  private_temp,
  private_temp_base,
  service_program,
  node_state,
  node_settings,
  node_tls,
  own_program,
  service_unit,
  user_named,
  received_file,
  partial_downloads,
  pairing_code,
  staging,
  removal_parent,
  downloads,
  listed_host,
  runtime,
  update_download,
  settings_folder_made,
  update_download_folder_made,
  user_service_unit_folder_made,
  service_unit_folder_made,
  user_program_folder_made,
  machine_program_folder_made,
  node_state_folder_made,
  private_key_folder,
  other_program_settings_folder,
  users_settings_folder,
  engine_sandbox_instance,
  store_folder,
  store_folder_of_anyone,
  store_folder_shared_made,
  count,  // not a use: the number of them, and what a row that states no id gets
};

// What a file is opened for.
enum class FileUseId : std::uint8_t {
  user_output,
  upload_source,
  listed_upload_source,
  service_log,
  service_pid,
  daily_log,
  daily_log_read,
  staged_update_read,
  staged_clipboard_file,
  file_manager_action,
  watch_token_file,
  received_part,
  download_part,
  received_part_resumed,
  report_attachment,
  report_body,
  hook_transcript,
  picked_device_file,
  pairing_code_handed_on,
  pairing_code_taken,
  node_image,
  node_image_staged,
  config_version_taken,
  tls_issued_file,
  tls_certificate,
  tls_key,
  named_text_read,
  node_version_stamp,
  node_version_stamp_written,
  service_unit,
  file_manager_opt_out,
  private_key,
  process_table_file,
  account_list,
  other_program_settings,
  page_named_picture,
  user_folder_list,
  link_handler_entry_read,
  link_handler_entry,
  default_applications_read,
  default_applications,
  restored_node_settings,
  user_folders_file,
  count,  // not a use: the number of them, and what a row that states no id gets
};

}  // namespace korvel::files
