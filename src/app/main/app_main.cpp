int corvane_app_main(int, char**) { return 0; }
