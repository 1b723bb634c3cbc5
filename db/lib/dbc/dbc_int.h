// Shared inside the database client.
#pragma once

// The resource use_shm_info: keep the company mapping in shared memory.
extern int dbc_use_shm_info;
