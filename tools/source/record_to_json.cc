// Record buffer to JSON object; written by the dump tool helper.
