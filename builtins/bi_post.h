// The post-box built-ins (open.message, send.message, recv.message,
// close.message).
#pragma once

// Installs them in the built-in table. Idempotent.
void bi_post_register();
