# example control file (the set-up reads it in a later version)
