/*
 * Everything a consumer module needs: the PI layer, the two interfaces and
 * the database format.
 */
#ifndef CFGDB_CFGDB_H
#define CFGDB_CFGDB_H

#include "pi_base.h"
#include "pi_hob.h"
#include "pi_ffs.h"
#include "pi_peim.h"
#include "pi_variable.h"
#include "config_ppi.h"
#include "config_database.h"

#endif /* CFGDB_CFGDB_H */
