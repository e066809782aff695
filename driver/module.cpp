// driver module: being written
