"""The release of vowel_case_filter, one module a job; release/release.py is its command line."""
